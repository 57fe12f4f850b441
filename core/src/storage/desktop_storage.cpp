#include "storage/desktop_storage.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "pellacor/common/json_bounded.hpp"

namespace pellacor::storage {

namespace fs = std::filesystem;

namespace {

// Serializes every operation of this process on the file; the flock below
// does the same across processes.
std::mutex& process_lock() {
    static std::mutex m;
    return m;
}

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    bool close_checked() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Holds an flock on the lock file until destroyed (closing the descriptor
// releases it).
Result<UniqueFd> lock_file(const fs::path& path, int mode) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return Err(ERR_UNAVAILABLE);
    int rc;
    do rc = ::flock(fd.get(), mode);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return Err(ERR_UNAVAILABLE);
    return fd;
}

Result<Json> read_object(const fs::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return Json::object();
        return Err(ERR_READ);
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err(ERR_READ);
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    // Every write keeps the file within these limits, so a file beyond them
    // was not written here.
    auto j = parse_json_bounded(bytes);
    if (!j.ok() || !j->is_object()) return Err(ERR_UNREADABLE);
    return std::move(j).value();
}

bool write_all(int fd, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::write(fd, s.data() + off, s.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        off += static_cast<std::size_t>(n);
    }
    return true;
}

bool fsync_dir(const fs::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    return ::fsync(fd.get()) == 0;
}

// Replaces `file` with the compact form of `obj`: temporary file in the same
// directory, fsync, rename over the file, fsync of the directory. On failure
// before the rename the temporary file is removed and `file` is untouched.
Status write_object(const fs::path& file, const Json& obj) {
    fs::path dir = file.parent_path();
    if (dir.empty()) return Err(ERR_MISSING_DIR);

    std::string tmpl = (dir / ".tmpXXXXXX").string();
    UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));  // mode 0600, six random characters
    if (fd.get() < 0) return Err(ERR_PREPARE);
    struct Unlinker {
        const std::string& path;
        bool armed = true;
        ~Unlinker() {
            if (armed) ::unlink(path.c_str());
        }
    } unlinker{tmpl};

    std::string text;
    try {
        text = obj.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        return Err(ERR_SERIALIZE);
    }
    // A file that could not be read back would block every later operation.
    if (text.size() > JSON_MAX_BYTES) return Err(std::string(JSON_ERR_TOO_LARGE) + " (limit " + std::to_string(JSON_MAX_BYTES) + " bytes)");
    if (!write_all(fd.get(), text)) return Err(ERR_SERIALIZE);
    if (::fsync(fd.get()) != 0) return Err(ERR_SYNC);
    if (!fd.close_checked()) return Err(ERR_SYNC);
    if (::rename(tmpl.c_str(), file.c_str()) != 0) return Err(ERR_FINISH);
    unlinker.armed = false;
    // Make the rename itself durable.
    if (!fsync_dir(dir)) return Err(ERR_SYNC);
    return {};
}

// Runs `fn(current object)` under both locks. For writes the directory is
// created first (the lock file lives in it). An exception inside turns into
// "Wallet storage is unavailable"; the file on disk is untouched by it.
template <class F>
auto locked(const fs::path& data_dir, const fs::path& file, bool write, F&& fn) -> decltype(fn(std::declval<Json&>())) {
    if (data_dir.empty()) return Err(ERR_MISSING_DATA_DIR);
    std::lock_guard<std::mutex> guard(process_lock());
    try {
        fs::path dir = file.parent_path();
        if (dir.empty()) return Err(ERR_MISSING_DIR);
        std::error_code ec;
        bool dir_exists = fs::is_directory(dir, ec);
        if (write && !dir_exists) {
            fs::create_directories(dir, ec);
            if (ec || !fs::is_directory(dir, ec)) return Err(ERR_CREATE_DIR);
            dir_exists = true;
        }
        // A reader of a directory that does not exist yet has nothing to lock.
        UniqueFd lock;
        if (dir_exists) {
            auto l = lock_file(dir / WALLET_LOCK_FILE, write ? LOCK_EX : LOCK_SH);
            if (!l.ok()) return Err(l.error());
            lock = std::move(l).value();
        }
        PELLACOR_ASSIGN(Json current, read_object(file));
        return fn(current);
    } catch (...) {
        return Err(ERR_UNAVAILABLE);
    }
}

}  // namespace

DesktopStorage::DesktopStorage(fs::path data_dir) : data_dir_(std::move(data_dir)) {
    if (!data_dir_.empty()) file_ = data_dir_ / WALLET_FILE;
}

Result<Json> DesktopStorage::get(const std::vector<std::string>& keys) const {
    return locked(data_dir_, file_, false, [&](Json& current) -> Result<Json> {
        Json out = Json::object();
        for (const auto& key : keys) {
            auto it = current.find(key);
            if (it != current.end()) out[key] = *it;
        }
        return out;
    });
}

Status DesktopStorage::set(const Json& items) const {
    if (!items.is_object()) return Err("items must be an object");
    // Only values that can be written and read back are taken: one that
    // could not would make every later write of the file fail.
    for (const auto& [key, value] : items.items()) PELLACOR_TRY(check_json_storable(value, 1));
    return locked(data_dir_, file_, true, [&](Json& current) -> Status {
        for (const auto& [key, value] : items.items()) current[key] = value;
        return write_object(file_, current);
    });
}

Status DesktopStorage::remove(const std::vector<std::string>& keys) const {
    return locked(data_dir_, file_, true, [&](Json& current) -> Status {
        for (const auto& key : keys) current.erase(key);
        return write_object(file_, current);
    });
}

}  // namespace pellacor::storage
