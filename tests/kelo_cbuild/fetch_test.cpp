// Source acquisition against a real HTTPS server on 127.0.0.1 with a CA of the test's own (made with
// the openssl command line and passed to the fetch call), the cache states, the environment overrides
// and the retried file operations. No test sleeps: the pauses go through injected sleepers.
#include "kelo_cbuild/fetch.h"

#include "kelo_cbuild/kit.h"
#include "kelo_cbuild/source.h"
#include "kelo_sys/module.h"
#include "kelo_sys/process.h"
#include "scratch.h"
#include "support/wait.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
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
        " -extfile ext.cnf 2>/dev/null");
    const std::vector<std::string> argv = {"python3",         KELO_HTTPS_SERVER,    d + "/server.pem",
                                           d + "/server.key", KELO_DEMO_SOURCE_ZIP, d};
    auto pid = kelo_sys::process::spawn("python3", argv, {}, true);
    EXPECT_TRUE(pid) << pid.error().message;
    if (!pid) return;
    pid_ = *pid;
    kelo_test::wait_until([&] { return fs::exists(dir_ / "port"); }, std::chrono::seconds(60));
    port_ = read_text(dir_ / "port");
    EXPECT_FALSE(port_.empty()) << "the test server did not start";
  }
  ~HttpsServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + port_ + path; }
  fs::path ca() const { return dir_ / "ca.pem"; }
  // The requests served so far, one "<path> <user agent>" line each.
  std::string requests() const { return read_text(dir_ / "requests"); }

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
  auto plain = kelo_cbuild::fetch::download(server.url("/to-http"), rec.progress(), rec.options(server.ca()));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, FetchError::Kind::Download);
  EXPECT_EQ(server.requests().find("/zip"), std::string::npos);

  auto eleven = kelo_cbuild::fetch::download(server.url("/hop/11"), rec.progress(), rec.options(server.ca()));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind, FetchError::Kind::Download);
  EXPECT_EQ(server.requests().find("/hop/0 "), std::string::npos);

  auto ten = kelo_cbuild::fetch::download(server.url("/hop/10"), rec.progress(), rec.options(server.ca()));
  ASSERT_TRUE(ten) << ten.error().display();
  EXPECT_EQ(std::string(ten->begin(), ten->end()), read_text(KELO_DEMO_SOURCE_ZIP));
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
            FetchError::io("reading " + (cache / "missing.zip").string() + ": No such file or directory (os error 2)"));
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
  EXPECT_EQ(bad.error(), FetchError::io("reading " + (partial / m.files.back().path).string() +
                                        ": No such file or directory (os error 2)"));
  EXPECT_FALSE(fs::exists(cache / "decomp"));
  EXPECT_TRUE(rec.reports.empty());
  EXPECT_TRUE(rec.pauses.empty());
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
  {
    FakeTiming t;
    int calls = 0;
    auto ec = kelo_cbuild::build::retry_io(
        [&] { return ++calls, std::make_error_code(std::errc::directory_not_empty); }, t.timing());
    EXPECT_EQ(ec, std::errc::directory_not_empty);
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
