/*
 * Checks how sessions and counter catalogues are kept on disk, one file per hostname and kind, in
 * a state folder. Writing and reading back are tested first, then files and folders that must be
 * refused. A read reports its outcome in three parts: the value if there is one, a problem line
 * that is empty when nothing is wrong, and a keep flag saying whether a later write may go ahead.
 * The tests work on real files in temporary folders, so modes, links and owners are those of the
 * file system.
 */
#include "vcenter/internal/session_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/process.h"

namespace vcharvest::vcenter {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TempDir;

// The quotes and backslashes in the cookie value and the user name must survive the JSON text, so
// each round trip with this session also tests escaping.
const KeptSession kSession{{"vc.example.org", "/", true, true, "vmware_soap_session", "52a1b9c4-\"x\"\\y"},
                           "VSPHERE.LOCAL\\svc-collector",
                           "8f3c0d2e-1111-2222-3333-444455556666"};

// lstat reports on a link itself, not on its target. The mask drops the file type but keeps the
// setuid, setgid and sticky bits, so a comparison with 0600 fails if one of those is set. If lstat
// fails, the test is marked failed and the result is 0.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Hidden entries are listed too, so a leftover temporary file shows up even if its name starts
// with a dot. Sorting is needed because directory_iterator promises no order.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Escaping goes byte by byte: the two UTF-8 bytes C3 A9 become "%C3%A9". A dot is escaped just at
// the start, so "../etc/passwd" gives "%2E.%2Fetc%2Fpasswd", a single name that cannot climb out
// of the folder. The percent sign is escaped as well, which keeps a literal "%3A" apart from an
// escaped colon.
TEST(SessionFileTest, HostnamesBecomeSafeFileNames) {
  struct Case {
    std::string hostname;
    std::string name;
  } cases[] = {
      {"vc01.example.org", "vc01.example.org"},
      {"vc:8443", "vc%3A8443"},
      {"../etc/passwd", "%2E.%2Fetc%2Fpasswd"},
      {".hidden", "%2Ehidden"},
      {"[::1]:443", "%5B%3A%3A1%5D%3A443"},
      {"a b%\n\xc3\xa9", "a%20b%25%0A%C3%A9"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeFileName(c.hostname), c.name) << c.hostname;
    EXPECT_EQ(SessionFilePath("/var/lib/vcharvest", c.hostname), fs::path("/var/lib/vcharvest") / (c.name + ".session"));
  }
  EXPECT_EQ(CatalogueFilePath("/s", "vc:1"), fs::path("/s/vc%3A1.catalogue"));
}

TEST(SessionFileTest, WrittenAtomicallyWithMode0600AndReadBack) {
  TempDir dir;
  const fs::path folder = dir.path() / "state";  // made on first use
  // A file that does not exist yet is no problem: there is no value, no message, and keep stays
  // true. The mode check below runs before any write, so it is this read that has to create the
  // folder, with mode 0700.
  Kept<KeptSession> none = ReadKeptSession(folder, "vc:443");
  EXPECT_FALSE(none.value.has_value());
  EXPECT_EQ(none.problem, "");
  EXPECT_TRUE(none.keep);
  EXPECT_EQ(ModeOf(folder), 0700u);

  ::umask(0);  // the file's mode must not depend on the umask
  ASSERT_TRUE(WriteKeptSession(folder, "vc:443", kSession).ok());
  ::umask(022);
  EXPECT_EQ(ModeOf(folder / "vc%3A443.session"), 0600u);
  // The second session differs from the first in two cookie members, so reading it back proves
  // that the write replaced the old file.
  KeptSession other = kSession;
  other.cookie.value = "second";
  other.cookie.secure = false;
  ASSERT_TRUE(WriteKeptSession(folder, "vc:443", other).ok());
  EXPECT_EQ(Names(folder), std::vector<std::string>{"vc%3A443.session"}) << "a temporary file was left";
  Kept<KeptSession> read = ReadKeptSession(folder, "vc:443");
  EXPECT_EQ(read.problem, "");
  ASSERT_TRUE(read.value.has_value());
  EXPECT_EQ(*read.value, other);
  EXPECT_FALSE(ReadKeptSession(folder, "vc").value.has_value()) << "another vCenter's file";
}

TEST(SessionFileTest, CatalogueRoundTrip) {
  TempDir dir;
  KeptCatalogue catalogue{"uuid-1", "24322831", {}};
  catalogue.counters.push_back({2, "cpu", "usage", "average"});
  // Absent group and name keys must come back as absent, not as empty texts; the negative key
  // below checks that the sign is kept.
  catalogue.counters.push_back({9001, std::nullopt, "bare", "none"});
  catalogue.counters.push_back({-5, "mem", std::nullopt, "latest"});
  ASSERT_TRUE(WriteKeptCatalogue(dir.path(), "vc", catalogue).ok());
  EXPECT_EQ(ModeOf(dir.path() / "vc.catalogue"), 0600u);
  Kept<KeptCatalogue> read = ReadKeptCatalogue(dir.path(), "vc");
  ASSERT_TRUE(read.value.has_value()) << read.problem;
  EXPECT_EQ(read.value->instanceUuid, "uuid-1");
  EXPECT_EQ(read.value->build, "24322831");
  ASSERT_EQ(read.value->counters.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read.value->counters[i].key, catalogue.counters[i].key);
    EXPECT_EQ(read.value->counters[i].groupInfoKey, catalogue.counters[i].groupInfoKey);
    EXPECT_EQ(read.value->counters[i].nameInfoKey, catalogue.counters[i].nameInfoKey);
    EXPECT_EQ(read.value->counters[i].rollupType, catalogue.counters[i].rollupType);
  }
  // The session file beside it is a file of its own.
  EXPECT_FALSE(ReadKeptSession(dir.path(), "vc").value.has_value());
}

// How a bad file is put in the place of "vc.session".
struct BadFile {
  const char* what;
  // Receives the path of the kept file and its folder; the folder is there for cases that need a
  // second entry, such as the target of a link.
  void (*make)(const fs::path& file, const fs::path& folder);
  std::string problem;  // after the quoted path
  // True if the file is merely ignored and the next write replaces it, false if writing is refused
  // as well.
  bool keep;
};

void WriteText(const fs::path& file, const std::string& text, mode_t mode = 0600) {
  // The temporary stream is closed at the end of this statement, so the text is on file before
  // chmod sets the exact mode, whatever the umask was.
  std::ofstream(file) << text;
  ::chmod(file.c_str(), mode);
}

// The spacing matters: WithCookie and the "no user" case cut this text by searching for exact
// pieces of it.
const std::string kGood =
    R"({"cookie": {"domain": "h", "path": "/", "secure": false, "httpOnly": true, "name": "n", "value": "v"},)"
    R"( "userName": "u", "instanceUuid": "i"})";

// kGood with one member of the cookie replaced.
std::string WithCookie(const std::string& member) {
  std::string text = kGood;
  // The name keeps its quotes, so the search finds the key "value" and not the same letters
  // elsewhere. For the member "value": 5 the old text is cut from that key up to the closing
  // brace, for "secure" up to the next comma. An old value holding a comma or brace would be cut
  // too early, and an unknown name makes replace throw.
  const std::string name = member.substr(0, member.find(':'));
  const std::size_t at = text.find(name);
  return text.replace(at, text.find_first_of(",}", at) - at, member);
}

TEST(SessionFileTest, ABadFileIsALineAndNeverAFailedRead) {
  // Faulty content or too wide a read permission leaves keep true; a file others can write, a
  // link, a folder or a FIFO makes it false. The oversized file is 16777217 bytes of blanks, which
  // is not JSON either, so its message shows that size is judged before parsing. A blocking open
  // of the FIFO would hang here, as it has no writer.
  const BadFile cases[] = {
      {"not JSON", [](const fs::path& f, const fs::path&) { WriteText(f, "{\"cookie\": \"c"); }, "is damaged (not JSON); it is not used", true},
      {"empty", [](const fs::path& f, const fs::path&) { WriteText(f, ""); }, "is damaged (not JSON); it is not used", true},
      {"not an object", [](const fs::path& f, const fs::path&) { WriteText(f, "[1]"); }, "is damaged (not a JSON object); it is not used", true},
      {"no cookie", [](const fs::path& f, const fs::path&) { WriteText(f, R"({"userName": "u", "instanceUuid": "i"})"); },
       "is damaged (no cookie); it is not used", true},
      {"a cookie that is a text", [](const fs::path& f, const fs::path&) { WriteText(f, R"({"cookie": "c", "userName": "u", "instanceUuid": "i"})"); },
       "is damaged (no cookie); it is not used", true},
      {"a cookie value that is no text", [](const fs::path& f, const fs::path&) { WriteText(f, WithCookie("\"value\": 5")); },
       "is damaged (no text cookie.value); it is not used", true},
      {"a flag that is no boolean", [](const fs::path& f, const fs::path&) { WriteText(f, WithCookie("\"secure\": \"no\"")); },
       "is damaged (no true or false cookie.secure); it is not used", true},
      {"an empty cookie", [](const fs::path& f, const fs::path&) { WriteText(f, WithCookie("\"value\": \"\"")); },
       "is damaged (an empty cookie); it is not used", true},
      {"no user", [](const fs::path& f, const fs::path&) { WriteText(f, kGood.substr(0, kGood.find(", \"userName\"")) + "}"); },
       "is damaged (no text userName); it is not used", true},
      {"larger than any kept file", [](const fs::path& f, const fs::path&) { WriteText(f, std::string((16 << 20) + 1, ' ')); },
       "is damaged (larger than 16 MiB); it is not used", true},
      {"readable by others", [](const fs::path& f, const fs::path&) { WriteText(f, kGood, 0644); }, "is readable by others; it is not used", true},
      {"writable by others", [](const fs::path& f, const fs::path&) { WriteText(f, kGood, 0602); }, "is writable by others", false},
      {"writable by its group", [](const fs::path& f, const fs::path&) { WriteText(f, kGood, 0620); }, "is writable by others", false},
      {"a symbolic link to a sound file",
       [](const fs::path& f, const fs::path& folder) {
         // The target has sound content and mode 0600, so the link alone must cause the refusal.
         WriteText(folder / "elsewhere", kGood);
         fs::create_symlink(folder / "elsewhere", f);
       },
       "is a symbolic link", false},
      {"a dangling symbolic link", [](const fs::path& f, const fs::path& folder) { fs::create_symlink(folder / "nowhere", f); },
       "is a symbolic link", false},
      {"a folder", [](const fs::path& f, const fs::path&) { fs::create_directory(f); }, "is not a regular file", false},
      {"a FIFO", [](const fs::path& f, const fs::path&) { ::mkfifo(f.c_str(), 0600); }, "is not a regular file", false},
  };
  for (const BadFile& c : cases) {
    TempDir dir;
    const fs::path file = dir.path() / "vc.session";
    c.make(file, dir.path());
    Kept<KeptSession> read = ReadKeptSession(dir.path(), "vc");
    EXPECT_FALSE(read.value.has_value()) << c.what;
    EXPECT_EQ(read.keep, c.keep) << c.what;
    const std::string quoted = "\"" + file.string() + "\" ";
    // The prefix follows keep, giving for example: kept file "<folder>/vc.session" is damaged (not
    // JSON); it is not used.
    EXPECT_EQ(read.problem, (c.keep ? "kept file " : "sessions are not kept for this vCenter: ") + quoted + c.problem)
        << c.what;
    if (!c.keep) {
      // Nothing is written in the place of an unsafe file, nor through it.
      EXPECT_FALSE(WriteKeptSession(dir.path(), "vc", kSession).ok()) << c.what;
      if (fs::exists(dir.path() / "elsewhere")) {
        EXPECT_EQ(testing::ReadFile(dir.path() / "elsewhere"), kGood) << c.what;
      }
    } else {
      // A damaged file is replaced by the next session.
      ASSERT_TRUE(WriteKeptSession(dir.path(), "vc", kSession).ok()) << c.what;
      // An empty optional never equals a session, so this also checks that a value is present. For
      // the file that began as 0644 it shows that the new file did not inherit that mode.
      EXPECT_EQ(ReadKeptSession(dir.path(), "vc").value, kSession) << c.what;
    }
  }
}

TEST(SessionFileTest, AFileOfAnotherUserIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  TempDir dir;
  const fs::path file = dir.path() / "vc.session";
  WriteText(file, kGood);
  // The content and mode stay good, so the owner is the one thing left to object to.
  ASSERT_EQ(::chown(file.c_str(), 4321, 4321), 0);
  Kept<KeptSession> read = ReadKeptSession(dir.path(), "vc");
  EXPECT_FALSE(read.keep);
  EXPECT_THAT(read.problem, HasSubstr("vc.session\" belongs to another user"));
  EXPECT_FALSE(WriteKeptSession(dir.path(), "vc", kSession).ok());
}

TEST(SessionFileTest, AnUnsafeFolderKeepsNothing) {
  struct Case {
    const char* what;
    mode_t mode;
    const char* problem;
  } cases[] = {
      {"writable by others", 0777, "is writable by others"},
      {"writable by its group", 0770, "is writable by others"},
      {"writable by others with the sticky bit", 01777, "is writable by others"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path folder = dir.path() / "state";
    fs::create_directory(folder);
    WriteText(folder / "vc.session", kGood);
    // chmod sets the mode after creation because the umask would have cleared some bits. The
    // sticky bit limits who may delete or rename entries, yet others can still create them, so
    // 01777 is refused like 0777.
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    Kept<KeptSession> read = ReadKeptSession(folder, "vc");
    EXPECT_FALSE(read.value.has_value()) << c.what;
    EXPECT_FALSE(read.keep) << c.what;
    EXPECT_EQ(read.problem, "sessions are not kept for this vCenter: \"" + folder.string() + "\" " + c.problem) << c.what;
    Status written = WriteKeptSession(folder, "vc", kSession);
    ASSERT_FALSE(written.ok()) << c.what;
    // Reading and writing must give the same message for the same folder.
    EXPECT_EQ(written.error().message(), read.problem);
    EXPECT_EQ(testing::ReadFile(folder / "vc.session"), kGood) << c.what;
  }
  TempDir dir;
  const fs::path not_a_folder = dir.Write("plain", "x");
  Kept<KeptSession> read = ReadKeptSession(not_a_folder, "vc");
  EXPECT_FALSE(read.keep);
  EXPECT_EQ(read.problem, "sessions are not kept for this vCenter: \"" + not_a_folder.string() + "\" is not a folder");
  // A folder reached through a symbolic link (as systemd's StateDirectory with DynamicUser) is used.
  fs::create_directory(dir.path() / "private");
  ::chmod((dir.path() / "private").c_str(), 0700);
  // On Linux the link's own mode reads as 0777, so the folder check has to judge the target, which
  // is 0700.
  fs::create_directory_symlink(dir.path() / "private", dir.path() / "state");
  ASSERT_TRUE(WriteKeptSession(dir.path() / "state", "vc", kSession).ok());
  EXPECT_EQ(ReadKeptSession(dir.path() / "state", "vc").value, kSession);
}

TEST(SessionFileTest, ADamagedCatalogueIsALine) {
  // The key 4294967296 is 2 to the power of 32, one more than the largest unsigned 32-bit number,
  // so it must be rejected rather than wrapped to 0.
  const std::pair<const char*, std::string> cases[] = {
      {"no build", R"({"instanceUuid": "u", "perfCounter": []})"},
      {"counters not a list", R"({"instanceUuid": "u", "build": "1", "perfCounter": {}})"},
      {"a counter without rollup", R"({"instanceUuid": "u", "build": "1", "perfCounter": [{"key": 2}]})"},
      {"a key that is no integer", R"({"instanceUuid": "u", "build": "1", "perfCounter": [{"key": 2.5, "rollup": "a"}]})"},
      {"a key beyond 32 bits", R"({"instanceUuid": "u", "build": "1", "perfCounter": [{"key": 4294967296, "rollup": "a"}]})"},
      {"a counter that is no object", R"({"instanceUuid": "u", "build": "1", "perfCounter": [7]})"},
  };
  for (const auto& [what, text] : cases) {
    TempDir dir;
    WriteText(dir.path() / "vc.catalogue", text);
    Kept<KeptCatalogue> read = ReadKeptCatalogue(dir.path(), "vc");
    EXPECT_FALSE(read.value.has_value()) << what;
    EXPECT_TRUE(read.keep) << what;
    // Matching stops at the bracket, so the reason given inside it can be reworded without
    // breaking this test.
    EXPECT_THAT(read.problem, HasSubstr("vc.catalogue\" is damaged (")) << what;
  }
}

}  // namespace
}  // namespace vcharvest::vcenter
