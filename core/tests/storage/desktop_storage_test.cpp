/*
 * Checks the store that keeps wallet data in wallet.json, first through DesktopStorage directly,
 * then through the operation table and the command-line tool. Tests work in temporary directories
 * of their own and mostly compare the raw bytes of the file, so a fault shared by the store's
 * reading and writing cannot hide itself. Separate DesktopStorage objects on one directory meet
 * only through the files there, wallet.json and wallet.json.lock. The later tests use this to set
 * threads, processes and a killed writer against each other and check that no update is lost and
 * no half-written content appears.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pellacor/common/ops.hpp"
#include "storage/desktop_storage.hpp"

using namespace pellacor;
using storage::DesktopStorage;
namespace fs = std::filesystem;

namespace {
// "t3_17": appended piece by piece (GCC 12 warns, wrongly, about operator+ here).
std::string numbered_key(const char* prefix, int a, int b) {
    std::string key(prefix);
    key.append(std::to_string(a)).append("_").append(std::to_string(b));
    return key;
}
}  // namespace

namespace {

// Owns a new directory for the length of a test. Tests declare it before the store, so it is
// destroyed after it. Forked children must leave through _exit, which skips destructors; otherwise
// a child would delete the directory its parent is still using.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "pellacor-storage-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so the template must be a writable string,
        // and path_ is taken from it only afterwards. Without a directory no test could run
        // meaningfully, so the process stops.
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // Gives the owner back full access first, since a directory without it could not be
        // emptied. Both calls report through ec and do not throw, as an exception leaving a
        // destructor would end the test program.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Returns the exact bytes with no newline translation. A file that cannot be opened gives an empty
// string, not an error.
std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes past the store, with neither its lock nor a temporary file, to plant content that the
// store did not produce. The stream is closed on return, so the next read sees all the bytes.
void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Lists leftovers by their ".tmp" prefix. The directory must already exist, because the iterator
// throws if it does not.
std::vector<std::string> stray_temp_files(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name.rfind(".tmp", 0) == 0) out.push_back(name);
    }
    return out;
}

// Builds a private table holding only the storage operations, so the process-wide table is neither
// used nor fixed by these tests. The data directory reaches the operation through the context, not
// through the arguments, and args must be valid JSON or the parse throws.
Json call(const char* op, const std::string& args, const fs::path& data_dir) {
    OpTable table;
    register_storage_ops(table);
    OpContext ctx{data_dir};
    return table.call(op, Json::parse(args), ctx);
}

}  // namespace

TEST(DesktopStorage, SetWritesSortedCompactObjectAndCreatesDirectories) {
    TempDir tmp;
    fs::path dir = tmp.path() / "a" / "b";
    DesktopStorage s(dir);
    // Reading before anything was written is a normal state, not an error: the answer is an empty
    // object, and neither level of the directory path comes into being.
    auto empty = s.get({"x"});
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(*empty, Json::object());
    EXPECT_FALSE(fs::exists(dir)) << "a read must not create anything";

    // The keys go in as b, a, é, B and must come out sorted, inside the nested object too, where z
    // and y change places. The escaped é must be written as its two UTF-8 bytes, not as an escape.
    ASSERT_TRUE(s.set(Json::parse(R"({"b":1,"a":null,"\u00e9":"x","B":[1,{"z":2,"y":true}]})")).ok());
    // Ascending byte order: "B" (0x42) < "a" < "b" < "é" (0xC3 0xA9).
    EXPECT_EQ(read_bytes(dir / "wallet.json"),
              "{\"B\":[1,{\"y\":true,\"z\":2}],\"a\":null,\"b\":1,\"\xC3\xA9\":\"x\"}");
    struct stat st{};
    ASSERT_EQ(::stat((dir / "wallet.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "wallet data is private to its user";
    EXPECT_TRUE(stray_temp_files(dir).empty());
}

TEST(DesktopStorage, GetSetRemoveBehaviour) {
    TempDir tmp;
    DesktopStorage s(tmp.path());
    ASSERT_TRUE(s.set(Json{{"b", 1}, {"a", nullptr}, {"c", "three"}}).ok());

    struct Case {
        const char* name;
        std::vector<std::string> keys;
        Json expected;
    };
    // The result holds only the keys that were found, which lets a caller tell a stored null from
    // a missing key: "a" comes back as null while "zz" does not appear. Asking twice for "b" gives
    // one member, since the answer is an object.
    const Case cases[] = {
        {"present and absent", {"a", "zz", "c"}, Json{{"a", nullptr}, {"c", "three"}}},
        {"null value stays present", {"a"}, Json{{"a", nullptr}}},
        {"only absent", {"nope"}, Json::object()},
        {"no keys", {}, Json::object()},
        {"duplicates", {"b", "b"}, Json{{"b", 1}}},
    };
    for (const auto& c : cases) {
        auto r = s.get(c.keys);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        EXPECT_EQ(*r, c.expected) << c.name;
    }

    // Replacing one key leaves the others.
    ASSERT_TRUE(s.set(Json{{"b", Json{{"nested", 2}}}}).ok());
    EXPECT_EQ(read_bytes(s.file()), R"({"a":null,"b":{"nested":2},"c":"three"})");

    // Removing an absent key rewrites the same content and succeeds.
    std::string before = read_bytes(s.file());
    ASSERT_TRUE(s.remove({"absent"}).ok());
    EXPECT_EQ(read_bytes(s.file()), before);

    ASSERT_TRUE(s.remove({"a", "c"}).ok());
    EXPECT_EQ(read_bytes(s.file()), R"({"b":{"nested":2}})");
    EXPECT_TRUE(stray_temp_files(tmp.path()).empty());
}

TEST(DesktopStorage, UnreadableFileBlocksEveryOperationAndStaysUntouched) {
    // The samples include JSON of the wrong top-level type, objects that are cut short or followed
    // by other text, and a string with a byte that UTF-8 never allows. Parsing alone is thus not
    // enough: the top level must be an object.
    const char* contents[] = {"[]", "{\"a\":1", "", "\"text\"", "{\"a\":1} trailing", "null", "{\"a\":\"\xff\"}"};
    const char* ops[][2] = {
        {"desktop_storage_get", R"({"keys":["a"]})"},
        {"desktop_storage_set", R"({"items":{"a":2}})"},
        {"desktop_storage_remove", R"({"keys":["a"]})"},
    };
    for (const char* content : contents) {
        for (const auto& op : ops) {
            // Every pairing of content and operation gets its own directory, so the outcome of one
            // operation cannot affect the next.
            TempDir tmp;
            fs::path file = tmp.path() / "wallet.json";
            write_bytes(file, content);
            Json answer = call(op[0], op[1], tmp.path());
            std::string label = std::string(op[0]) + " on '" + content + "'";
            EXPECT_EQ(answer, (Json{{"success", false},
                                    {"error", "Saved wallet data is unreadable. Preserve wallet.json for recovery."}}))
                << label;
            // This is the point of the test: set and remove must refuse as well, because treating
            // a damaged file as empty would overwrite data that might still be recovered.
            EXPECT_EQ(read_bytes(file), content) << label;
            EXPECT_TRUE(stray_temp_files(tmp.path()).empty()) << label;
        }
    }
}

TEST(DesktopStorage, OperationTableRoundTrip) {
    TempDir tmp;
    fs::path dir = tmp.path() / "data";
    // The directory does not exist yet, so set has to create it. Set and remove answer with
    // success alone, while get adds a data member.
    EXPECT_EQ(call("desktop_storage_set", R"({"items":{"b":1,"a":null}})", dir), (Json{{"success", true}}));
    EXPECT_EQ(read_bytes(dir / "wallet.json"), R"({"a":null,"b":1})");
    EXPECT_EQ(call("desktop_storage_get", R"({"keys":["a","b","c"]})", dir),
              (Json{{"success", true}, {"data", {{"a", nullptr}, {"b", 1}}}}));
    EXPECT_EQ(call("desktop_storage_remove", R"({"keys":["b"]})", dir), (Json{{"success", true}}));
    EXPECT_EQ(read_bytes(dir / "wallet.json"), R"({"a":null})");
}

TEST(DesktopStorage, ArgumentAndDirectoryErrors) {
    TempDir tmp;
    // A regular file stands where a parent directory would be needed, so creating "sub" under it
    // fails whatever rights the user running the test has.
    fs::path blocker = tmp.path() / "file";
    write_bytes(blocker, "x");
    struct Case {
        const char* op;
        const char* args;
        fs::path dir;
        const char* error;
    };
    // The first three rows pass an empty path with valid arguments, so only the directory can be
    // at fault. The last four do the reverse, with a usable directory and bad arguments.
    const Case cases[] = {
        {"desktop_storage_get", R"({"keys":["a"]})", fs::path(), "Missing app data directory"},
        {"desktop_storage_set", R"({"items":{"a":1}})", fs::path(), "Missing app data directory"},
        {"desktop_storage_remove", R"({"keys":["a"]})", fs::path(), "Missing app data directory"},
        {"desktop_storage_set", R"({"items":{"a":1}})", blocker / "sub", "Unable to create wallet directory"},
        {"desktop_storage_get", R"({"keys":"a"})", tmp.path(), "Argument keys must be a list of strings"},
        {"desktop_storage_remove", R"({"keys":[1]})", tmp.path(), "Argument keys must be a list of strings"},
        {"desktop_storage_set", R"({"items":[]})", tmp.path(), "Argument items must be an object"},
        {"desktop_storage_set", R"({})", tmp.path(), "Missing argument: items"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.op, c.args, c.dir), (Json{{"success", false}, {"error", c.error}})) << c.op << " " << c.args;
    }
    // The rows that had a usable directory must have been refused before anything was written to
    // it.
    EXPECT_FALSE(fs::exists(tmp.path() / "wallet.json"));
}

TEST(DesktopStorage, UnusableLockMakesStorageUnavailable) {
    TempDir tmp;
    DesktopStorage s(tmp.path());
    ASSERT_TRUE(s.set(Json{{"k", 1}}).ok());
    std::string before = read_bytes(s.file());
    fs::remove(tmp.path() / "wallet.json.lock");
    fs::create_directory(tmp.path() / "wallet.json.lock");  // cannot be opened for locking
    // Reading needs the lock as well, so get fails just as set does and does not return data read
    // without it.
    auto g = s.get({"k"});
    ASSERT_FALSE(g.ok());
    EXPECT_EQ(g.error(), "Wallet storage is unavailable");
    auto w = s.set(Json{{"k", 2}});
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error(), "Wallet storage is unavailable");
    EXPECT_EQ(read_bytes(s.file()), before);
}

TEST(DesktopStorage, ThreadsDoNotLoseUpdates) {
    TempDir tmp;
    constexpr int kThreads = 4, kEach = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own store object, so no mutex inside an object could protect the
            // update. The locking must also work between two objects in one process, which classic
            // fcntl record locks do not provide because they belong to the whole process.
            DesktopStorage s(tmp.path());
            for (int i = 0; i < kEach; ++i) ASSERT_TRUE(s.set(Json{{numbered_key("t", t, i), i}}).ok());
        });
    for (auto& th : threads) th.join();
    auto all = Json::parse(read_bytes(tmp.path() / "wallet.json"));
    // Four threads with ten distinct keys each must leave 40. An update based on a stale read
    // would drop another thread's key and lower the count.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

// Two processes writing different keys at the same time: each read-modify-write
// holds the file lock, so every key of both ends up in the file.
TEST(DesktopStorage, TwoProcessesDoNotLoseUpdates) {
    TempDir tmp;
    constexpr int kEach = 30;
    pid_t pids[2];
    for (int p = 0; p < 2; ++p) {
        pids[p] = ::fork();
        ASSERT_GE(pids[p], 0);
        // The child does its writes and leaves through _exit with a code the parent can check: 2
        // for a failed set, 0 when done. Returning instead would run the remaining tests a second
        // time and remove the shared directory.
        if (pids[p] == 0) {
            DesktopStorage s(tmp.path());
            for (int i = 0; i < kEach; ++i)
                if (!s.set(Json{{numbered_key("p", p, i), i}}).ok()) ::_exit(2);
            ::_exit(0);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto all = Json::parse(read_bytes(tmp.path() / "wallet.json"));
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < kEach; ++i) {
            std::string key = numbered_key("p", p, i);
            EXPECT_TRUE(all.contains(key)) << "lost update " << key;
        }
    EXPECT_EQ(all.size(), 2u * kEach);
}

namespace {

// Length and letter both follow from n: 0 gives 4000 times 'a', and 40 gives 4000 + 3 * 500 = 5500
// times 'o'. Neighbouring numbers differ in both, so a file mixed from two writes cannot match
// either one.
std::string blob_for(std::uint64_t n) {
    return std::string(4000 + (n % 37) * 500, static_cast<char>('a' + n % 26));
}

// The counter alone is enough to rebuild the whole content, which lets the kill test check every
// byte of the file from the number it finds there.
Json content_for(std::uint64_t n) { return Json{{"counter", n}, {"blob", blob_for(n)}}; }

}  // namespace

// A writer killed with SIGKILL at varied moments: the file always holds
// either the last acknowledged content or the one being written, never a
// mixture, and temporary files left behind never stand in for it.
TEST(DesktopStorage, SurvivesWriterKilledMidWrite) {
    TempDir tmp;
    DesktopStorage s(tmp.path());
    ASSERT_TRUE(s.set(content_for(0)).ok());
    std::uint64_t current = 0;
    constexpr int kRounds = 30;
    for (int round = 0; round < kRounds; ++round) {
        int fds[2];
        // The pipe carries acknowledgements: the child sends n only after set(n) has returned
        // success, so the last number read is a write that the store had reported as done.
        ASSERT_EQ(::pipe(fds), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            DesktopStorage child(tmp.path());
            // The child runs until it is killed. It continues from the parent's current value,
            // which it received with the copy of memory made by fork.
            for (std::uint64_t n = current + 1;; ++n) {
                if (!child.set(content_for(n)).ok()) ::_exit(2);
                if (::write(fds[1], &n, sizeof n) != static_cast<ssize_t>(sizeof n)) ::_exit(3);
            }
        }
        ::close(fds[1]);
        // Let the writer finish 0, 1 or 2 writes (so progress does not depend
        // on how busy the machine is), then kill it after a varied delay that
        // lands at any point of the next write.
        std::uint64_t acked = current, n = 0;
        const int wait_for = round % 3;
        for (int k = 0; k < wait_for; ++k)
            if (::read(fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n)) acked = n;
        // The delay changes from round to round and stays below 20 milliseconds: rounds 0 to 3
        // wait 0, 7919, 15838 and 3757 microseconds.
        std::this_thread::sleep_for(std::chrono::microseconds((round * 7919) % 20000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A writer that ended by itself left with code 2 or 3, meaning that a set or a pipe write
        // failed. The round would then say nothing about being killed.
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": writer stopped by itself";
        while (::read(fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n)) acked = n;
        ::close(fds[0]);

        std::string bytes = read_bytes(tmp.path() / "wallet.json");
        Json j = Json::parse(bytes, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << "round " << round << ": wallet.json does not parse";
        ASSERT_TRUE(j.contains("counter")) << "round " << round;
        std::uint64_t found = j["counter"].get<std::uint64_t>();
        // One step beyond the last acknowledgement is allowed, because the kill can land after the
        // file was replaced but before the number reached the pipe. Anything lower would be a lost
        // acknowledged write.
        EXPECT_TRUE(found == acked || found == acked + 1)
            << "round " << round << ": acknowledged " << acked << ", file holds " << found;
        EXPECT_EQ(bytes, content_for(found).dump()) << "round " << round << ": not a whole old or new content";
        // Makes sure the rounds really advance: if the file held 5 and two writes were awaited, 6
        // and 7 were acknowledged, so it must now hold at least 7.
        if (wait_for > 0) {
            EXPECT_GE(found, current + static_cast<std::uint64_t>(wait_for)) << "round " << round;
        }
        // The next writer starts from what the file holds, not from the last acknowledgement, as
        // the two may differ by one.
        current = found;
        // The store still works with whatever strays the kill left.
        auto g = s.get({"counter"});
        ASSERT_TRUE(g.ok()) << g.error();
        EXPECT_EQ((*g)["counter"], found);
    }
    for (const auto& name : stray_temp_files(tmp.path())) EXPECT_NE(name, "wallet.json");
}

// The command-line tool end to end, when it has been built.
TEST(DesktopStorage, CommandLineTool) {
    fs::path cli = fs::path(PELLACOR_BIN_DIR) / "pellacor-cli";
    if (!fs::exists(cli)) GTEST_SKIP() << "pellacor-cli not built";
    TempDir tmp;
    fs::path dir = tmp.path() / "d";
    auto run = [&](const std::string& args) {
        // The single quotes keep the shell from touching the JSON and the path. Error output is
        // merged into the same stream, so the exact comparisons below also fail on any stray
        // message.
        std::string cmd = cli.string() + " --data-dir '" + dir.string() + "' call " + args + " 2>&1";
        FILE* f = ::popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
        int rc = ::pclose(f);
        return std::make_pair(WEXITSTATUS(rc), out);
    };
    auto [rc1, out1] = run("desktop_storage_set '{\"items\":{\"b\":1,\"a\":null}}'");
    EXPECT_EQ(rc1, 0);
    EXPECT_EQ(out1, "{\"success\":true}\n");
    EXPECT_EQ(read_bytes(dir / "wallet.json"), R"({"a":null,"b":1})");
    auto [rc2, out2] = run("desktop_storage_get '{\"keys\":[\"a\",\"zz\"]}'");
    EXPECT_EQ(rc2, 0);
    EXPECT_EQ(out2, "{\"success\":true,\"data\":{\"a\":null}}\n");
    // Relies on the directory that the first command created. A refused operation must give exit
    // code 1 and still print its answer as JSON, so scripts can use either one.
    write_bytes(dir / "wallet.json", "{broken");
    auto [rc3, out3] = run("desktop_storage_get '{\"keys\":[\"a\"]}'");
    EXPECT_EQ(rc3, 1);
    EXPECT_EQ(out3,
              "{\"success\":false,\"error\":\"Saved wallet data is unreadable. Preserve wallet.json for recovery.\"}\n");
    EXPECT_EQ(read_bytes(dir / "wallet.json"), "{broken");
}
