#pragma once
// DesktopStorage: the durable key-value file "wallet.json" in the application
// data directory. One JSON object, members in ascending byte order of their
// keys, written compactly. Every change rewrites the whole file through a
// temporary file in the same directory (".tmp" + six random characters),
// fsync, an atomic rename and an fsync of the directory. A file that cannot
// be parsed is never replaced: every operation fails until it is moved away.
//
// Each operation holds one process-wide lock and an advisory lock (flock) on
// "wallet.json.lock" beside the file from the read to the end of the write,
// so neither threads nor processes lose each other's updates.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pellacor/common/result.hpp"

namespace pellacor::storage {

using Json = nlohmann::json;

inline constexpr const char* WALLET_FILE = "wallet.json";
inline constexpr const char* WALLET_LOCK_FILE = "wallet.json.lock";

// Error texts, shown to the user unchanged.
inline constexpr const char* ERR_MISSING_DATA_DIR = "Missing app data directory";
inline constexpr const char* ERR_READ = "Unable to read saved wallet data.";
inline constexpr const char* ERR_UNREADABLE = "Saved wallet data is unreadable. Preserve wallet.json for recovery.";
inline constexpr const char* ERR_MISSING_DIR = "Missing wallet directory";
inline constexpr const char* ERR_CREATE_DIR = "Unable to create wallet directory";
inline constexpr const char* ERR_PREPARE = "Unable to prepare wallet save";
inline constexpr const char* ERR_SERIALIZE = "Unable to serialize wallet data";
inline constexpr const char* ERR_SYNC = "Unable to sync wallet data";
inline constexpr const char* ERR_FINISH = "Unable to finish wallet save";
inline constexpr const char* ERR_UNAVAILABLE = "Wallet storage is unavailable";

class DesktopStorage {
public:
    // `data_dir` empty means the directory could not be resolved: every
    // operation then fails with "Missing app data directory".
    explicit DesktopStorage(std::filesystem::path data_dir);

    // Returns: an object with each requested key present in the file and its
    //          value (absent keys left out), or one of the error texts.
    Result<Json> get(const std::vector<std::string>& keys) const;

    // Creates or replaces each member of `items` (a JSON object); other keys
    // stay as they are. A value that could not be written and read back
    // (nesting deeper than JSON_MAX_DEPTH inside the file, a non-finite
    // number, a text that is not UTF-8, a file beyond JSON_MAX_BYTES) is
    // refused with the texts of check_json_storable and nothing is written.
    Status set(const Json& items) const;

    // Removes each key that is present (the file is rewritten even when none is).
    Status remove(const std::vector<std::string>& keys) const;

    // data_dir / "wallet.json" (empty when data_dir is empty).
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path data_dir_;
    std::filesystem::path file_;
};

}  // namespace pellacor::storage
