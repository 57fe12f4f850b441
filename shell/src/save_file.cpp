/*
 * Cleans a suggested file name and stores bytes so that a reader of the target sees either the old
 * content or the complete new one. The data goes to a fresh temporary file, is synced and closed,
 * and is then renamed over the target, in that order. Each failing step removes the temporary file
 * and reports the errno of that step.
 */
#include "save_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <openssl/rand.h>

namespace pellacor::shell {

std::string sanitize_file_name(std::string_view name) {
    std::string out;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are kept so UTF-8 names survive; comparing a signed char instead
        // would take them for control characters.
        if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7f) continue;
        out.push_back(c);
    }
    // Trimming follows the removal of separators because that joins dots together:
    // "../../etc/x.bin" becomes "....etcx.bin" and then "etcx.bin".
    std::size_t start = out.find_first_not_of(". ");
    out = start == std::string::npos ? std::string() : out.substr(start);
    if (out.size() > 200) {
        out.resize(200);
        // Do not leave half a UTF-8 sequence at the end.
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
        if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80)) out.pop_back();
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    return out.empty() ? std::string("download") : out;
}

namespace {

Status failed(const std::string& step, int err) {
    return Err("Unable to save the file: " + step + " (" + std::strerror(err) + ")");
}

std::string random_suffix() {
    static const char* alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char r[8];
    if (RAND_bytes(r, sizeof r) != 1) return std::to_string(::getpid());
    std::string s;
    for (unsigned char b : r) s.push_back(alphabet[b % 36]);
    return s;
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    if (target.empty() || !target.has_filename()) return Err("Unable to save the file: no file name");
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    std::filesystem::path tmp;
    int fd = -1;
    // Another name is tried when the chosen one is taken; any other error ends the attempts at
    // once.
    for (int attempt = 0; attempt < 5 && fd < 0; ++attempt) {
        tmp = dir / (".tmp" + random_suffix() + ".part");
        // O_EXCL refuses an existing file or symbolic link, so nothing is overwritten here.
        // Staying in the target's directory keeps the later rename within one file system.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) return failed("cannot create a file in " + dir.string(), errno);
    }
    if (fd < 0) return failed("cannot create a file in " + dir.string(), EEXIST);
    auto abandon = [&](const std::string& step) {
        // Saved first, since close and unlink may change errno.
        int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return failed(step, err);
    };
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon("write failed");
        }
        // A write may take fewer bytes than asked; the next round continues from the new offset.
        off += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return abandon("sync failed");
    // A failed close does not go through abandon, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return failed("close failed", err);
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return failed("cannot replace " + target.filename().string(), err);
    }
    // Make the rename itself durable.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The target is already in place, so failing to open or sync the directory does not fail the
    // save.
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace pellacor::shell
