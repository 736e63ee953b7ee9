/*
 * Stores a vCenter's session and counter catalogue as JSON files in a folder and loads them back.
 * A read goes through ReadKept: ReadKeptFile checks folder and file and returns the bytes,
 * ParseObject makes a JSON object of them, and SessionFrom or CatalogueFrom picks out the fields.
 * A write builds the JSON and hands it to WriteKeptFile, which checks the folder and the old file
 * again before replacing it by a rename. Failed reads come back as a problem text in Kept, with
 * keep cleared when the folder or the file itself is refused.
 */
#include "vcenter/internal/session_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace vcharvest::vcenter {
namespace {

using Json = nlohmann::json;

// A session file is a few hundred bytes, a catalogue some hundred kilobytes.
constexpr std::size_t kLargestFile = std::size_t{16} << 20;

// Closes the descriptor it owns.
class Fd {
 public:
  // Also takes the -1 of a failed open; the destructor then closes nothing.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, telling whether the close succeeded.
  bool Close() {
    // Gives up the descriptor before closing it, so that the destructor cannot close the same
    // number again, even when close reports an error.
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

std::string Quoted(const std::filesystem::path& path) { return QuoteForMessage(path.string()); }

// Wording for a refusal of the folder or the file itself; on the read path it goes together with
// keep = false.
std::string NotKept(const std::filesystem::path& path, std::string_view why) {
  return "sessions are not kept for this vCenter: " + Quoted(path) + " " + std::string(why);
}

// Wording for a file that is passed over while keep stays true, so that a later write may replace
// it.
std::string LoggingIn(const std::filesystem::path& path, std::string_view why) {
  return "kept file " + Quoted(path) + " " + std::string(why) + "; it is not used";
}

std::string Reason(int error) { return std::strerror(error); }

// Written by nobody but its owner.
bool WritableByOthers(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// The line why the folder cannot hold kept files, or nothing; a missing folder is made (mode 0700).
std::optional<std::string> CheckFolder(const std::filesystem::path& folder) {
  struct stat st {};
  // stat follows symbolic links, so a link to a folder is judged by the folder it leads to.
  if (::stat(folder.c_str(), &st) != 0) {
    const int error = errno;
    if (error != ENOENT) return NotKept(folder, "cannot be reached (" + Reason(error) + ")");
    // EEXIST means that something appeared under this name after the stat above; the second stat
    // then examines whatever is there now.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      return NotKept(folder, "cannot be made (" + Reason(errno) + ")");
    }
    if (::stat(folder.c_str(), &st) != 0) return NotKept(folder, "cannot be reached (" + Reason(errno) + ")");
  }
  if (!S_ISDIR(st.st_mode)) return NotKept(folder, "is not a folder");
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return NotKept(folder, "belongs to another user");
  if (WritableByOthers(st)) return NotKept(folder, "is writable by others");
  return std::nullopt;
}

// The line why a file that is there cannot be trusted at all, or nothing.
std::optional<std::string> Untrusted(const std::filesystem::path& path, const struct stat& st) {
  // Only WriteKeptFile's lstat can show a link here. ReadKeptFile opens with O_NOFOLLOW and meets
  // a link as ELOOP instead.
  if (S_ISLNK(st.st_mode)) return NotKept(path, "is a symbolic link");
  if (!S_ISREG(st.st_mode)) return NotKept(path, "is not a regular file");
  // Root is no exception here, unlike for the folder: a file owned by root is refused unless the
  // process itself runs as root.
  if (st.st_uid != ::geteuid()) return NotKept(path, "belongs to another user");
  if (WritableByOthers(st)) return NotKept(path, "is writable by others");
  return std::nullopt;
}

// The file's bytes, nothing when there is none, or why it cannot be used (Kept's problem and keep).
Kept<std::string> ReadKeptFile(const std::filesystem::path& folder, const std::filesystem::path& path) {
  Kept<std::string> out;
  if (std::optional<std::string> unsafe = CheckFolder(folder)) {
    out.problem = std::move(*unsafe);
    out.keep = false;
    return out;
  }
  // Non-blocking, so that a FIFO planted in the file's place cannot hold the pass.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    const int error = errno;
    // No file yet is no problem: value and problem stay empty and keep stays true.
    if (error == ENOENT) return out;
    if (error == ELOOP) {
      out.problem = NotKept(path, "is a symbolic link");
      out.keep = false;
    } else {
      out.problem = LoggingIn(path, "cannot be read (" + Reason(error) + ")");
    }
    return out;
  }
  struct stat st {};
  // Asks the open descriptor and not the path, so the checks describe the very file that is read
  // below, even if the name is given to another file meanwhile.
  if (::fstat(fd.get(), &st) != 0) {
    out.problem = LoggingIn(path, "cannot be read (" + Reason(errno) + ")");
    return out;
  }
  if (std::optional<std::string> untrusted = Untrusted(path, st)) {
    out.problem = std::move(*untrusted);
    out.keep = false;
    return out;
  }
  // A cookie others could read may be in other hands: a fresh session replaces it.
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    out.problem = LoggingIn(path, "is readable by others");
    return out;
  }
  // Turns a large file away before any of it is read; one of exactly 16777216 bytes still passes.
  if (static_cast<std::uint64_t>(st.st_size) > kLargestFile) {
    out.problem = LoggingIn(path, "is damaged (larger than 16 MiB)");
    return out;
  }
  std::string bytes;
  std::array<char, 65536> buffer{};
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      out.problem = LoggingIn(path, "cannot be read (" + Reason(errno) + ")");
      return out;
    }
    if (got == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
    // Checked again while reading, as the file may grow after the fstat. At most one buffer beyond
    // the limit is held before this stops.
    if (bytes.size() > kLargestFile) {
      out.problem = LoggingIn(path, "is damaged (larger than 16 MiB)");
      return out;
    }
  }
  // An empty file gives an empty string and not an absent value, so ParseObject reports it as not
  // JSON.
  out.value = std::move(bytes);
  return out;
}

// Writes `bytes` to a temporary file beside `path` and renames it over `path`.
Status WriteKeptFile(const std::filesystem::path& folder, const std::filesystem::path& path, std::string_view bytes) {
  if (std::optional<std::string> unsafe = CheckFolder(folder)) return Error(ErrorKind::kInvalid, std::move(*unsafe));
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link in the file's place is refused and not
  // followed. A missing file is the ordinary first write.
  if (::lstat(path.c_str(), &st) == 0) {
    if (std::optional<std::string> untrusted = Untrusted(path, st)) {
      return Error(ErrorKind::kInvalid, std::move(*untrusted));
    }
  } else if (errno != ENOENT) {
    return Error(ErrorKind::kInvalid, NotKept(path, "cannot be reached (" + Reason(errno) + ")"));
  }
  const auto failed = [&](std::string_view what, int error) {
    return Error(ErrorKind::kInvalid, "kept file " + Quoted(path) + " cannot be written (" + std::string(what) +
                                          ": " + Reason(error) + ")");
  };
  // Lies in the same folder because rename cannot cross file systems. mkstemp overwrites the six X
  // in place, so afterwards this string holds the real name that discard and rename use.
  std::string temporary = path.string() + ".XXXXXX";
  // mkstemp makes the file with mode 0600 and O_EXCL, so nothing in its place is followed or reused.
  Fd fd(::mkstemp(temporary.data()));
  if (fd.get() < 0) return failed("create", errno);
  // Takes the error number as an argument, because the unlink may change errno before the message
  // is built.
  const auto discard = [&](std::string_view what, int error) {
    ::unlink(temporary.c_str());
    return failed(what, error);
  };
  // A write may take fewer bytes than offered: if 60 of 100 are taken, the next round starts at
  // offset 60 with 40 left.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return discard("write", errno);
    done += static_cast<std::size_t>(wrote);
  }
  // The content has to be on disk before the rename; otherwise a crash could leave the final name
  // on an empty or partial file.
  if (::fsync(fd.get()) != 0) return discard("sync", errno);
  // Closed by hand because close can still report a failed write, which the destructor would drop.
  if (!fd.Close()) return discard("close", errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return discard("rename", errno);
  // The rename itself survives a crash once the folder is synced; a folder that cannot be is no failure.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return {};
}

// The text of member `name`, or nothing when it is absent or no string.
std::optional<std::string> TextOf(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The document's object, or why it is damaged.
Result<Json> ParseObject(std::string_view bytes) {
  // With exceptions off, a syntax error gives a discarded value instead of a throw. The error
  // texts from here to CatalogueFrom are the middle of a sentence: LoggingIn puts the path before
  // them and "; it is not used" after.
  Json doc = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return Error(ErrorKind::kDecode, "is damaged (not JSON)");
  if (!doc.is_object()) return Error(ErrorKind::kDecode, "is damaged (not a JSON object)");
  return doc;
}

// The result has no value but leaves keep true: damaged content does not stop the file from being
// written anew.
template <typename T>
Kept<T> Damaged(const std::filesystem::path& path, std::string_view why) {
  Kept<T> out;
  out.problem = LoggingIn(path, why);
  return out;
}

// Carries problem and keep from the byte read over to the typed result. An absent file thus stays
// without value and without problem.
template <typename T>
Kept<T> Unused(Kept<std::string>&& file) {
  Kept<T> out;
  out.problem = std::move(file.problem);
  out.keep = file.keep;
  return out;
}

// Each member must be there with the right type, and the first that is not ends the read:
// "secure": 1 gives "is damaged (no true or false cookie.secure)".
Result<net::Cookie> CookieFrom(const Json& doc) {
  auto it = doc.find("cookie");
  if (it == doc.end() || !it->is_object()) return Error(ErrorKind::kDecode, "is damaged (no cookie)");
  net::Cookie cookie;
  const std::pair<const char*, std::string*> texts[] = {
      {"domain", &cookie.domain}, {"path", &cookie.path}, {"name", &cookie.name}, {"value", &cookie.value}};
  for (const auto& [name, target] : texts) {
    std::optional<std::string> text = TextOf(*it, name);
    if (!text) return Error(ErrorKind::kDecode, std::string("is damaged (no text cookie.") + name + ")");
    *target = std::move(*text);
  }
  const std::pair<const char*, bool*> flags[] = {{"secure", &cookie.secure}, {"httpOnly", &cookie.http_only}};
  for (const auto& [name, target] : flags) {
    auto flag = it->find(name);
    if (flag == it->end() || !flag->is_boolean()) {
      return Error(ErrorKind::kDecode, std::string("is damaged (no true or false cookie.") + name + ")");
    }
    *target = flag->get<bool>();
  }
  // Of the four texts only the value must be non-empty; domain, path and name are taken as they
  // stand.
  if (cookie.value.empty()) return Error(ErrorKind::kDecode, "is damaged (an empty cookie)");
  return cookie;
}

// Checks that the fields are there and are texts; whether user and instanceUuid still fit the
// vCenter is not compared here.
Result<KeptSession> SessionFrom(const Json& doc) {
  KeptSession session;
  Result<net::Cookie> cookie = CookieFrom(doc);
  if (!cookie.ok()) return cookie.error();
  session.cookie = std::move(*cookie);
  const std::pair<const char*, std::string*> fields[] = {{"userName", &session.userName},
                                                         {"instanceUuid", &session.instanceUuid}};
  for (const auto& [name, target] : fields) {
    std::optional<std::string> text = TextOf(doc, name);
    if (!text) return Error(ErrorKind::kDecode, std::string("is damaged (no text ") + name + ")");
    *target = std::move(*text);
  }
  return session;
}

// One bad entry fails the whole catalogue, so a partial list is not returned. An empty perfCounter
// array is accepted, and entries keep their order, duplicates included.
Result<KeptCatalogue> CatalogueFrom(const Json& doc) {
  KeptCatalogue catalogue;
  std::optional<std::string> uuid = TextOf(doc, "instanceUuid");
  std::optional<std::string> build = TextOf(doc, "build");
  auto counters = doc.find("perfCounter");
  if (!uuid || !build || counters == doc.end() || !counters->is_array()) {
    return Error(ErrorKind::kDecode, "is damaged (want instanceUuid, build and perfCounter)");
  }
  catalogue.instanceUuid = std::move(*uuid);
  catalogue.build = std::move(*build);
  for (const Json& entry : *counters) {
    if (!entry.is_object()) return Error(ErrorKind::kDecode, "is damaged (a counter that is no object)");
    auto key = entry.find("key");
    std::optional<std::string> rollup = TextOf(entry, "rollup");
    if (key == entry.end() || !key->is_number_integer() || !rollup) {
      return Error(ErrorKind::kDecode, "is damaged (a counter without key or rollup)");
    }
    const std::int64_t value = key->get<std::int64_t>();
    // Compared as 64 bits before the narrowing below, which would turn 2147483648 into
    // -2147483648.
    if (value < INT32_MIN || value > INT32_MAX) return Error(ErrorKind::kDecode, "is damaged (a counter key out of range)");
    vim::PerfCounterInfo& counter = catalogue.counters.emplace_back();
    counter.key = static_cast<std::int32_t>(value);
    // Unlike key and rollup, group and name may be missing, since WriteKeptCatalogue leaves them
    // out when they are not set. One that is no text counts as missing too.
    counter.groupInfoKey = TextOf(entry, "group");
    counter.nameInfoKey = TextOf(entry, "name");
    counter.rollupType = std::move(*rollup);
  }
  return catalogue;
}

// `from` turns the parsed object into a Result<T>. The value is set only when reading, parsing and
// `from` all succeed, and problem is then empty.
template <typename T, typename From>
Kept<T> ReadKept(const std::filesystem::path& folder, const std::filesystem::path& path, From from) {
  Kept<std::string> file = ReadKeptFile(folder, path);
  if (!file.value) return Unused<T>(std::move(file));
  Result<Json> doc = ParseObject(*file.value);
  if (!doc.ok()) return Damaged<T>(path, doc.error().message());
  Result<T> value = from(*doc);
  if (!value.ok()) return Damaged<T>(path, value.error().message());
  Kept<T> out;
  out.value = std::move(*value);
  return out;
}

}  // namespace

// Works byte by byte, so a UTF-8 character of two bytes becomes two %XX groups. '%' is escaped as
// well, which keeps different hostnames apart: "a:" becomes "a%3A", while "a%3A" becomes "a%253A".
std::string EscapeFileName(std::string_view hostname) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(hostname.size());
  for (std::size_t i = 0; i < hostname.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(hostname[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || (c == '.' && i != 0);
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      // The high half comes first: ':' is 0x3A, so the indexes 3 and 10 give "%3A". Without the
      // cast to unsigned char, bytes from 0x80 up could give negative indexes.
      out.append({'%', kHex[c >> 4], kHex[c & 0xf]});
    }
  }
  return out;
}

// The escaped name holds no '/', so the hostname stays a single component directly below the
// folder and cannot replace it as an absolute path would.
std::filesystem::path SessionFilePath(const std::filesystem::path& folder, std::string_view hostname) {
  return folder / (EscapeFileName(hostname) + ".session");
}

std::filesystem::path CatalogueFilePath(const std::filesystem::path& folder, std::string_view hostname) {
  return folder / (EscapeFileName(hostname) + ".catalogue");
}

Kept<KeptSession> ReadKeptSession(const std::filesystem::path& folder, std::string_view hostname) {
  return ReadKept<KeptSession>(folder, SessionFilePath(folder, hostname), SessionFrom);
}

Kept<KeptCatalogue> ReadKeptCatalogue(const std::filesystem::path& folder, std::string_view hostname) {
  return ReadKept<KeptCatalogue>(folder, CatalogueFilePath(folder, hostname), CatalogueFrom);
}

// The member names must match those that CookieFrom and SessionFrom look up, or the next read
// calls the file damaged.
Status WriteKeptSession(const std::filesystem::path& folder, std::string_view hostname, const KeptSession& session) {
  const net::Cookie& c = session.cookie;
  const Json cookie = {{"domain", c.domain}, {"path", c.path},         {"secure", c.secure},
                       {"httpOnly", c.http_only}, {"name", c.name}, {"value", c.value}};
  const Json doc = {{"cookie", cookie}, {"userName", session.userName}, {"instanceUuid", session.instanceUuid}};
  // An indent of -1 writes everything on one line. The replace handler puts U+FFFD for bytes that
  // are no UTF-8, where the default handler would throw; such a text reads back changed.
  return WriteKeptFile(folder, SessionFilePath(folder, hostname), doc.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Status WriteKeptCatalogue(const std::filesystem::path& folder, std::string_view hostname,
                          const KeptCatalogue& catalogue) {
  // Made an array from the start, so that a catalogue without counters is written as [], which
  // CatalogueFrom accepts; a default Json would be written as null and refused.
  Json counters = Json::array();
  for (const vim::PerfCounterInfo& counter : catalogue.counters) {
    Json entry = {{"key", counter.key}, {"rollup", counter.rollupType}};
    if (counter.groupInfoKey) entry["group"] = *counter.groupInfoKey;
    if (counter.nameInfoKey) entry["name"] = *counter.nameInfoKey;
    counters.push_back(std::move(entry));
  }
  const Json doc = {{"instanceUuid", catalogue.instanceUuid}, {"build", catalogue.build}, {"perfCounter", counters}};
  return WriteKeptFile(folder, CatalogueFilePath(folder, hostname),
                       doc.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace vcharvest::vcenter
