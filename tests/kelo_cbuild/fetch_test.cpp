// Source acquisition against a real HTTPS server on 127.0.0.1 with a CA of the test's own (made with
// the openssl command line and passed to the fetch call), the cache states, the environment overrides
// and the retried file operations. No test sleeps: the pauses go through injected sleepers.
#include "kelo_cbuild/fetch.h"

#include "kelo_cbuild/kit.h"
#include "kelo_cbuild/source.h"
#include "kelo_sys/files.h"
#include "kelo_sys/module.h"
#include "kelo_sys/process.h"
#include "scratch.h"
#include "support/wait.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using kelo_cbuild::Stage;
using kelo_cbuild::fetch::FetchError;
using kelo_cbuild::fetch::FetchOptions;
using kelo_cbuild::fetch::Manifest;
using namespace kelo_cbuild_test;
using std::chrono::milliseconds;

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// A CA and a server certificate for 127.0.0.1 signed by it, and the server running.
class HttpsServer {
 public:
  HttpsServer() {
    const std::string d = dir_.path().string();
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run("cd '" + d + "' && openssl req -x509 " + ec +
        " -keyout ca.key -out ca.pem -days 2 -subj '/CN=kelo test CA' 2>/dev/null"
        " && openssl req " +
        ec +
        " -keyout server.key -out server.csr -subj '/CN=127.0.0.1' 2>/dev/null"
        " && printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
        " -extfile ext.cnf 2>/dev/null"
        // A certificate from the same CA for another name.
        " && openssl req " +
        ec +
        " -keyout other.key -out other.csr -subj '/CN=other.invalid' 2>/dev/null"
        " && printf 'subjectAltName=DNS:other.invalid\\nbasicConstraints=CA:FALSE\\n' > other.cnf"
        " && openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out other.pem -days 2"
        " -extfile other.cnf 2>/dev/null");
    const std::vector<std::string> argv = {"python3",         KELO_HTTPS_SERVER,    d + "/server.pem",
                                           d + "/server.key", KELO_DEMO_SOURCE_ZIP, d,
                                           d + "/other.pem",  d + "/other.key"};
    auto pid = kelo_sys::process::spawn("python3", argv, {}, true);
    EXPECT_TRUE(pid) << pid.error().message;
    if (!pid) return;
    pid_ = *pid;
    kelo_test::wait_until([&] { return fs::exists(dir_ / "port"); }, std::chrono::seconds(60));
    port_ = read_text(dir_ / "port");
    EXPECT_FALSE(port_.empty()) << "the test server did not start";
    plain_port_ = read_text(dir_ / "plain_port");
    other_port_ = read_text(dir_ / "other_port");
  }
  ~HttpsServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + port_ + path; }
  // The plain-HTTP server beside it, which would serve the same paths.
  std::string plain_url(const std::string& path) const { return "http://127.0.0.1:" + plain_port_ + path; }
  // A TLS server whose certificate the test CA signed for another name.
  std::string other_url(const std::string& path) const { return "https://127.0.0.1:" + other_port_ + path; }
  std::string port() const { return port_; }
  fs::path ca() const { return dir_ / "ca.pem"; }
  // The requests served so far, one "<path> <user agent>" line each.
  std::string requests() const { return read_text(dir_ / "requests"); }
  std::string plain_requests() const { return read_text(dir_ / "plain_requests"); }
  std::string other_requests() const { return read_text(dir_ / "other_requests"); }

 private:
  Scratch dir_;
  pid_t pid_ = -1;
  std::string port_, plain_port_, other_port_;
};

// A CONNECT proxy on 127.0.0.1 that logs the target of each tunnel.
class ConnectProxy {
 public:
  ConnectProxy() {
    const std::vector<std::string> argv = {"python3", KELO_CONNECT_PROXY, dir_.path().string()};
    auto pid = kelo_sys::process::spawn("python3", argv, {}, true);
    EXPECT_TRUE(pid) << pid.error().message;
    if (!pid) return;
    pid_ = *pid;
    for (int i = 0; i < 1000 && !fs::exists(dir_ / "proxy_port"); i++) std::this_thread::sleep_for(milliseconds(10));
    port_ = read_text(dir_ / "proxy_port");
    EXPECT_FALSE(port_.empty()) << "the proxy did not start";
  }
  ~ConnectProxy() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string address() const { return "http://127.0.0.1:" + port_; }
  std::string tunnels() const { return read_text(dir_ / "proxy_requests"); }

 private:
  Scratch dir_;
  pid_t pid_ = -1;
  std::string port_;
};

struct Recorder {
  std::vector<milliseconds> pauses;
  std::vector<std::pair<float, Stage>> reports;
  FetchOptions options(const fs::path& ca) {
    FetchOptions o;
    o.ca_file = ca;
    o.sleep = [this](milliseconds ms) { pauses.push_back(ms); };
    return o;
  }
  kelo_cbuild::Progress progress() {
    return [this](float f, Stage s) { reports.emplace_back(f, s); };
  }
};

Manifest demo_manifest(const std::string& url) {
  auto m = Manifest::parse(read_text(KELO_DEMO_MANIFEST));
  EXPECT_TRUE(m) << m.error();
  m->url = url;
  return *m;
}

const std::string USER_AGENT = "Zephlyn/1.5.1 (Helvane64 first-run builder)";
const std::vector<milliseconds> BOTH_PAUSES = {milliseconds(1000), milliseconds(4000)};

TEST(Fetch, DownloadedZipBecomesTheVerifiedCachedTree) {
  HttpsServer server;
  Scratch cache;
  Recorder rec;
  const Manifest m = demo_manifest(server.url("/zip"));
  auto r = kelo_cbuild::fetch::acquire_source(m, cache.path(), rec.progress(), rec.options(server.ca()));
  ASSERT_TRUE(r) << r.error().display();
  const fs::path dest = cache / ("decomp/" + m.commit);
  EXPECT_EQ(*r, dest);
  EXPECT_EQ(read_text(dest / ".complete"), "verified\n");
  EXPECT_TRUE(kelo_cbuild::fetch::verify_tree(dest, m));
  EXPECT_EQ(server.requests(), "/zip " + USER_AGENT + "\n");
  EXPECT_TRUE(rec.pauses.empty());
  const std::vector<std::pair<float, Stage>> want = {
      {0.05f, Stage::Download}, {0.15f, Stage::Download}, {0.20f, Stage::VerifyExtract}};
  EXPECT_EQ(rec.reports, want);
  // Only the finished tree is left in the cache.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(cache / "decomp")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{m.commit});

  // The next acquisition takes the cached tree without a request or a report.
  Recorder again;
  auto second = kelo_cbuild::fetch::acquire_source(m, cache.path(), again.progress(), again.options(server.ca()));
  ASSERT_TRUE(second);
  EXPECT_EQ(server.requests(), "/zip " + USER_AGENT + "\n");
  EXPECT_TRUE(again.reports.empty());
}

TEST(Fetch, StatusOf400OrAboveFailsAfterOneRequest) {
  HttpsServer server;
  Recorder rec;
  auto r = kelo_cbuild::fetch::download(server.url("/missing"), rec.progress(), rec.options(server.ca()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), FetchError::http_status(404));
  EXPECT_EQ(r.error().display(), "GitHub refused the decomp download (HTTP 404)");
  EXPECT_EQ(server.requests(), "/missing " + USER_AGENT + "\n");
  EXPECT_TRUE(rec.pauses.empty());
}

TEST(Fetch, RefusedConnectionIsTriedThreeTimes) {
  Scratch dir;
  Recorder rec;
  auto r = kelo_cbuild::fetch::download("https://127.0.0.1:1/zip", rec.progress(), rec.options(dir / "none.pem"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FetchError::Kind::Download);
  EXPECT_TRUE(r.error().display().starts_with("could not download the decomp source: ")) << r.error().display();
  EXPECT_NE(r.error().text.find("127.0.0.1"), std::string::npos) << r.error().text;
  EXPECT_EQ(rec.pauses, BOTH_PAUSES);
  EXPECT_EQ(rec.reports, (std::vector<std::pair<float, Stage>>(3, {0.05f, Stage::Download})));
}

TEST(Fetch, BodyOverTheLimitFailsEveryAttempt) {
  HttpsServer server;
  for (const std::string path : {"/big", "/big-stream"}) {
    Recorder rec;
    auto r = kelo_cbuild::fetch::download(server.url(path), rec.progress(), rec.options(server.ca()));
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().display(),
              "could not download the decomp source: reading the response failed: the response is larger than "
              "10485760 bytes")
        << path;
    EXPECT_EQ(rec.pauses, BOTH_PAUSES);
  }
  const std::string line = " " + USER_AGENT + "\n";
  EXPECT_EQ(server.requests(), "/big" + line + "/big" + line + "/big" + line + "/big-stream" + line + "/big-stream" +
                                   line + "/big-stream" + line);
}

TEST(Fetch, RedirectsAreFollowedToHttpsOnlyAndAtMostTen) {
  HttpsServer server;
  Recorder rec;
  // A redirect to a plain-HTTP server that would serve the zip: it is never asked.
  auto plain = kelo_cbuild::fetch::download(server.url("/to-plain"), rec.progress(), rec.options(server.ca()));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, FetchError::Kind::Download);
  EXPECT_EQ(server.plain_requests(), "");
  EXPECT_EQ(server.requests().find("/zip"), std::string::npos);

  auto eleven = kelo_cbuild::fetch::download(server.url("/hop/11"), rec.progress(), rec.options(server.ca()));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind, FetchError::Kind::Download);
  EXPECT_EQ(server.requests().find("/hop/0 "), std::string::npos);

  auto ten = kelo_cbuild::fetch::download(server.url("/hop/10"), rec.progress(), rec.options(server.ca()));
  ASSERT_TRUE(ten) << ten.error().display();
  EXPECT_EQ(std::string(ten->begin(), ten->end()), read_text(KELO_DEMO_SOURCE_ZIP));
}

TEST(Fetch, PlainHttpSourceIsRefusedBeforeAnyRequest) {
  HttpsServer server;
  Recorder rec;
  auto r = kelo_cbuild::fetch::download(server.plain_url("/zip"), rec.progress(), rec.options(server.ca()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FetchError::Kind::Download);
  EXPECT_EQ(server.plain_requests(), "");
}

TEST(Fetch, CertificateForAnotherNameIsRefused) {
  HttpsServer server;
  Recorder rec;
  // Signed by the trusted CA, but for other.invalid, not 127.0.0.1: no request for the file reaches it.
  auto r = kelo_cbuild::fetch::download(server.other_url("/zip"), rec.progress(), rec.options(server.ca()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FetchError::Kind::Download);
  EXPECT_EQ(server.other_requests(), "");
}

// The proxy variables, each alone, send the download through a CONNECT tunnel; NO_PROXY lets the
// address go direct.
TEST(Fetch, ProxiesFromTheEnvironment) {
  HttpsServer server;
  ConnectProxy proxy;
  const std::string tunnel = "127.0.0.1:" + server.port() + "\n";
  struct Case {
    const char* variable;
    const char* no_proxy;
    bool tunnelled;
  };
  const Case cases[] = {{"HTTPS_PROXY", nullptr, true},
                        {"https_proxy", nullptr, true},
                        {"ALL_PROXY", nullptr, true},
                        {"HTTPS_PROXY", "127.0.0.1", false},
                        {"ALL_PROXY", "localhost,127.0.0.1", false}};
  std::string want_tunnels;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + (c.no_proxy ? std::string(" NO_PROXY=") + c.no_proxy : ""));
    for (const char* v :
         {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"})
      unsetenv(v);
    setenv(c.variable, proxy.address().c_str(), 1);
    if (c.no_proxy) setenv("NO_PROXY", c.no_proxy, 1);
    Recorder rec;
    auto r = kelo_cbuild::fetch::download(server.url("/zip"), rec.progress(), rec.options(server.ca()));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(std::string(r->begin(), r->end()), read_text(KELO_DEMO_SOURCE_ZIP));
    if (c.tunnelled) want_tunnels += tunnel;
    EXPECT_EQ(proxy.tunnels(), want_tunnels);
  }
}

TEST(Fetch, ServerOutsideTheTrustedCaIsRefused) {
  HttpsServer server;
  Recorder rec;
  FetchOptions o = rec.options(server.ca());
  o.ca_file.reset();  // the system's store does not know the test CA
  auto r = kelo_cbuild::fetch::download(server.url("/zip"), rec.progress(), o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FetchError::Kind::Download);
}

TEST(Fetch, WithoutTheHttpsClientLibraryNothingIsTriedAndTheErrorNamesIt) {
  kelo_sys::module::substitute(kelo_cbuild::fetch::CURL_LIBRARY, "libkelo-absent-curl.so.4");
  HttpsServer server;
  Scratch cache;
  Recorder rec;
  unsetenv("KELO_DECOMP_DIR");
  unsetenv("KELO_DECOMP_ZIP");
  const Manifest m = demo_manifest(server.url("/zip"));
  auto r = kelo_cbuild::fetch::acquire_source(m, cache.path(), rec.progress(), rec.options(server.ca()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "could not download the decomp source: the HTTPS client could not be set up: libkelo-absent-curl.so.4: "
            "cannot open shared object file: No such file or directory");
  EXPECT_EQ(server.requests(), "");
  EXPECT_TRUE(rec.pauses.empty());
  EXPECT_TRUE(rec.reports.empty());
  EXPECT_FALSE(fs::exists(cache / "decomp"));
}

// The cache and the overrides, fed from the demo zip through KELO_DECOMP_ZIP: no server needed, and a
// download would fail (the address below does not answer).
class Acquire : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("KELO_DECOMP_DIR");
    setenv("KELO_DECOMP_ZIP", KELO_DEMO_SOURCE_ZIP, 1);
  }
  FetchOptions options() {
    FetchOptions o;
    o.sleep = [this](milliseconds ms) { rec.pauses.push_back(ms); };
    return o;
  }
  kelo_cbuild::fetch::FetchResult<fs::path> acquire() {
    return kelo_cbuild::fetch::acquire_source(m, cache.path(), rec.progress(), options());
  }
  Scratch cache;
  Recorder rec;
  Manifest m = demo_manifest("https://127.0.0.1:1/zip");
  fs::path dest = cache / ("decomp/" + m.commit);
};

TEST_F(Acquire, LocalZipReportsOnlyTheExtraction) {
  auto r = acquire();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, dest);
  EXPECT_EQ(rec.reports, (std::vector<std::pair<float, Stage>>{{0.20f, Stage::VerifyExtract}}));

  setenv("KELO_DECOMP_ZIP", (cache / "missing.zip").c_str(), 1);
  fs::remove_all(dest);
  auto missing = acquire();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            FetchError::unreadable((cache / "missing.zip").string(), "No such file or directory (os error 2)"));
  EXPECT_EQ(missing.error().display(),
            "reading " + (cache / "missing.zip").string() + ": No such file or directory (os error 2)");
}

// What KELO_DECOMP_ZIP may name instead of a zip: each is refused before anything is read, so none
// hangs the first run or fills the memory.
TEST_F(Acquire, SpecialAndHugeLocalZipsAreRefusedBeforeReading) {
  ASSERT_EQ(::mkfifo((cache / "fifo").c_str(), 0600), 0);
  fs::create_directories(cache / "folder.zip");
  { std::ofstream sparse(cache / "huge.zip"); }
  fs::resize_file(cache / "huge.zip", std::uint64_t{2} << 30);  // sparse: takes no room
  const std::pair<fs::path, std::string> cases[] = {
      {cache / "fifo", "not a regular file (a FIFO)"},
      {"/dev/zero", "not a regular file (a character device)"},
      {cache / "folder.zip", "not a regular file (a folder)"},
      {cache / "huge.zip", "too large (2147483648 bytes; the limit is 268435456)"},
  };
  for (const auto& [path, reason] : cases) {
    setenv("KELO_DECOMP_ZIP", path.c_str(), 1);
    auto r = acquire();
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), FetchError::unreadable(path.string(), reason));
  }
  EXPECT_FALSE(fs::exists(cache / "decomp"));
}

TEST_F(Acquire, EditedCachedTreeIsFetchedAgain) {
  ASSERT_TRUE(acquire());
  const fs::path file = dest / m.files.front().path;
  const std::string original = read_text(file);
  write_text(file, original + "edited\n");
  write_text(dest / "extra.txt", "gone with the tree");
  auto r = acquire();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(read_text(file), original);
  EXPECT_FALSE(fs::exists(dest / "extra.txt"));
}

TEST_F(Acquire, TreeWithoutItsMarkerIsReplacedByTheNewCopy) {
  for (bool marker_is_folder : {false, true}) {
    fs::remove_all(dest);
    write_text(dest / "half-written.c", "x");
    if (marker_is_folder) fs::create_directories(dest / ".complete");
    auto r = acquire();
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_FALSE(fs::exists(dest / "half-written.c"));
    EXPECT_EQ(read_text(dest / ".complete"), "verified\n");
  }
}

TEST_F(Acquire, LeftoverOfThisProcessIsRemovedOthersStay) {
  const fs::path own = cache / fmt::format("decomp/{}.tmp-{}", m.commit, kelo_sys::process::id());
  const fs::path other = cache / fmt::format("decomp/{}.tmp-{}", m.commit, kelo_sys::process::id() + 1);
  write_text(own / "junk.c", "old");
  write_text(other / "junk.c", "theirs");
  ASSERT_TRUE(acquire());
  EXPECT_FALSE(fs::exists(own));
  EXPECT_EQ(read_text(other / "junk.c"), "theirs");
  EXPECT_FALSE(fs::exists(dest / "junk.c"));
}

TEST_F(Acquire, CopyThatAnotherProcessFinishedFirstIsTaken) {
  auto r = kelo_cbuild::fetch::acquire_source(
      m, cache.path(),
      [&](float, Stage s) {
        // Another process moves its finished tree in while this
        // one extracts.
        if (s == Stage::VerifyExtract) write_text(dest / ".complete", "theirs");
      },
      options());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, dest);
  EXPECT_EQ(read_text(dest / ".complete"), "theirs");
  EXPECT_FALSE(fs::exists(dest / m.files.front().path));
  EXPECT_FALSE(fs::exists(cache / fmt::format("decomp/{}.tmp-{}", m.commit, kelo_sys::process::id())));
}

TEST_F(Acquire, DecompDirIsVerifiedAndNothingIsWritten) {
  const fs::path demo = fs::path(KELO_SOURCE_DIR) / "demo";
  setenv("KELO_DECOMP_DIR", demo.c_str(), 1);
  auto r = acquire();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, demo);
  EXPECT_FALSE(fs::exists(cache / "decomp"));
  EXPECT_TRUE(rec.reports.empty());

  // A tree lacking a listed file fails on that file; nothing is downloaded or written.
  Scratch partial;
  ASSERT_TRUE(kelo_cbuild::build::copy_tree(demo, partial.path()));
  fs::remove(partial / m.files.back().path);
  setenv("KELO_DECOMP_DIR", partial.path().c_str(), 1);
  auto bad = acquire();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            FetchError::unreadable((partial / m.files.back().path).string(), "No such file or directory (os error 2)"));
  EXPECT_FALSE(fs::exists(cache / "decomp"));
  EXPECT_TRUE(rec.reports.empty());
  EXPECT_TRUE(rec.pauses.empty());
}

// A KELO_DECOMP_DIR tree is held to what an archive may hold: a listed file or a folder on its way
// that is a link, a FIFO in place of a file and a file over the entry limit are refused at
// verification, each with a text that names what was refused.
TEST_F(Acquire, DecompDirRefusesLinksSpecialFilesAndHugeFiles) {
  const fs::path demo = fs::path(KELO_SOURCE_DIR) / "demo";
  const std::string file = m.files.back().path;  // a file in a folder below the root
  const fs::path folder = fs::path(file).parent_path();
  ASSERT_FALSE(folder.empty());
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> spoil;
    std::string reason;  // what follows "reading <the file>: "
  };
  const Scratch elsewhere;
  const std::vector<Case> cases = {
      {"linked file",
       [&](const fs::path& t) {
         fs::copy_file(t / file, elsewhere / "target");
         fs::remove(t / file);
         fs::create_symlink(elsewhere / "target", t / file);
       },
       "{} is a symbolic link (a source tree must hold the files themselves)"},
      {"linked folder",
       [&](const fs::path& t) {
         fs::rename(t / folder, elsewhere / "moved");
         fs::create_directory_symlink(elsewhere / "moved", t / folder);
       },
       "<folder> is a symbolic link (a source tree must hold the files themselves)"},
      {"fifo",
       [&](const fs::path& t) {
         fs::remove(t / file);
         ASSERT_EQ(::mkfifo((t / file).c_str(), 0600), 0);
       },
       "not a regular file (a FIFO)"},
      {"huge", [&](const fs::path& t) { fs::resize_file(t / file, kelo_cbuild::fetch::MAX_ENTRY_BYTES + 1); },
       "too large (16777217 bytes; the limit is 16777216)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch tree;
    ASSERT_TRUE(kelo_cbuild::build::copy_tree(demo, tree.path()));
    c.spoil(tree.path());
    setenv("KELO_DECOMP_DIR", tree.path().c_str(), 1);
    auto r = acquire();
    ASSERT_FALSE(r);
    // A linked folder is met at the first listed file in it.
    std::string refused = file;
    if (c.name == "linked folder") {
      for (const auto& f : m.files) {
        if (f.path.starts_with(folder.string() + "/")) {
          refused = f.path;
          break;
        }
      }
    }
    std::string reason = c.reason;
    if (reason.starts_with("{}")) reason.replace(0, 2, (tree / file).string());
    if (reason.starts_with("<folder>")) reason.replace(0, 8, (tree.path() / folder).string());
    EXPECT_EQ(r.error(), FetchError::unreadable((tree / refused).string(), reason));
    EXPECT_FALSE(fs::exists(cache / "decomp"));
  }
}

// Step 9 of the acquisition: the move into place fails. When another process's complete copy is there
// by then, it is taken; else the failure is reported. Either way the working folder goes.
TEST_F(Acquire, FailedMoveTakesAnotherProcesssCopyOrFails) {
  for (bool other_finished : {true, false}) {
    SCOPED_TRACE(other_finished);
    fs::remove_all(cache / "decomp");
    FetchOptions o = options();
    o.retry = kelo_cbuild::build::real_timing();
    o.retry->rename = [&](const fs::path&, const fs::path& to) {
      if (other_finished) write_text(to / ".complete", "theirs");
      return std::make_error_code(std::errc::directory_not_empty);
    };
    auto r = kelo_cbuild::fetch::acquire_source(m, cache.path(), rec.progress(), o);
    const fs::path tmp = cache / fmt::format("decomp/{}.tmp-{}", m.commit, kelo_sys::process::id());
    EXPECT_FALSE(fs::exists(tmp));
    if (other_finished) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(*r, dest);
      EXPECT_EQ(read_text(dest / ".complete"), "theirs");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), FetchError::io("moving to " + dest.string() + ": Directory not empty (os error 39)", dest,
                                          std::make_error_code(std::errc::directory_not_empty)));
      EXPECT_EQ(r.error().code, ENOTEMPTY);
      EXPECT_EQ(r.error().at, dest.string());
    }
  }
}

TEST_F(Acquire, FailedExtractionLeavesNoWorkingFolder) {
  // Every listed file but the last is written before the last one's digest fails.
  std::vector<ZipEntry> entries;
  for (const auto& f : m.files)
    entries.push_back({"t/" + f.path, read_text(fs::path(KELO_SOURCE_DIR) / "demo" / f.path)});
  entries.back().data += "changed";
  const auto zip = make_zip(entries);
  write_text(cache / "bad.zip", std::string(zip.begin(), zip.end()));
  setenv("KELO_DECOMP_ZIP", (cache / "bad.zip").c_str(), 1);
  auto r = acquire();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FetchError::Kind::Mismatch);
  EXPECT_EQ(r.error().path, m.files.back().path);
  ASSERT_TRUE(fs::exists(cache / "decomp"));
  EXPECT_TRUE(fs::is_empty(cache / "decomp"));
}

// A source folder of the cache that cannot be made fails the acquisition with the cause: a file in its
// way that cannot be moved aside is named (and carried for the player's text); else the system's text
// for the folder.
TEST_F(Acquire, ASourceFolderThatCannotBeMadeFailsWithTheCause) {
  struct ReadOnlyFolder : kelo_sys::FileOps {
    std::string path;
    int rename_noreplace(const char* from, const char* to) override {
      return from == path ? -EROFS : kelo_sys::FileOps::rename_noreplace(from, to);
    }
    int mkdir(const char* p, mode_t mode) override { return p == path ? -EROFS : kelo_sys::FileOps::mkdir(p, mode); }
  } ops;
  const fs::path decomp = cache / "decomp";
  ops.path = decomp.string();
  kelo_sys::ScopedFileOps scoped(ops);
  for (const bool file_there : {true, false}) {
    SCOPED_TRACE(file_there ? "a file there" : "nothing there");
    fs::remove_all(decomp);
    if (file_there) write_text(decomp, "a file\n");
    auto r = acquire();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, FetchError::Kind::Io);
    EXPECT_EQ(r.error().text, decomp.string() +
                                  (file_there ? " is in the way, where a folder of the cache belongs, "
                                                "and could not be moved aside: "
                                              : ": ") +
                                  "Read-only file system (os error 30)");
    EXPECT_EQ(r.error().in_the_way, file_there ? decomp.string() : "");
  }
}

// The retry rule on a fake clock: pauses of 0.25, 0.5, 1, 2, 2 ... s while the error says "held", the
// deadline of 8 s tested before each pause.
struct FakeTiming {
  std::uint64_t now = 1'000'000'000;
  std::vector<std::uint64_t> sleeps;
  kelo_cbuild::build::RetryTiming timing() {
    return {[this] { return now; },
            [this](std::uint64_t ns) {
              sleeps.push_back(ns);
              now += ns;
            }};
  }
};

TEST(Retry, HeldErrorsAreWaitedOutOthersAreFinal) {
  const std::error_code busy = std::make_error_code(std::errc::device_or_resource_busy);
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  {
    FakeTiming t;
    int calls = 0;
    auto ec = kelo_cbuild::build::retry_io([&] { return ++calls <= 3 ? busy : std::error_code(); }, t.timing());
    EXPECT_FALSE(ec);
    EXPECT_EQ(t.sleeps, (std::vector<std::uint64_t>{250'000'000, 500'000'000, 1'000'000'000}));
  }
  {
    FakeTiming t;
    int calls = 0;
    auto ec = kelo_cbuild::build::retry_io([&] { return ++calls, denied; }, t.timing());
    EXPECT_EQ(ec, denied);
    EXPECT_EQ(calls, 8);
    EXPECT_EQ(t.now - 1'000'000'000, 9'750'000'000u);
  }
  // Final at once: an error no wait mends, among them a folder the system keeps from being changed
  // (chattr +i), which stays so until someone lifts the mark.
  for (const std::errc final : {std::errc::directory_not_empty, std::errc::operation_not_permitted}) {
    SCOPED_TRACE(std::make_error_code(final).message());
    FakeTiming t;
    int calls = 0;
    auto ec = kelo_cbuild::build::retry_io([&] { return ++calls, std::make_error_code(final); }, t.timing());
    EXPECT_EQ(ec, final);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(t.sleeps.empty());
  }
}

TEST(Retry, MissingFolders) {
  Scratch dir;
  FakeTiming t;
  EXPECT_EQ(kelo_cbuild::build::remove_dir_retrying(dir / "none", t.timing()), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(kelo_cbuild::build::clear_dir_retrying(dir / "none", t.timing()));
  EXPECT_TRUE(kelo_cbuild::build::delete_retrying(dir / "none", t.timing()));
  EXPECT_TRUE(t.sleeps.empty());
  EXPECT_EQ(kelo_cbuild::build::rename_retrying(dir / "none", dir / "to", t.timing()),
            std::errc::no_such_file_or_directory);

  write_text(dir / "full/a/b", "x");
  EXPECT_TRUE(kelo_cbuild::build::delete_retrying(dir / "full", t.timing()));
  EXPECT_FALSE(fs::exists(dir / "full"));
}

}  // namespace
