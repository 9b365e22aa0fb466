/*
 * Gives the caller a folder with one manifest's source, using the network only when no folder,
 * cached copy or zip serves. acquire_source takes the choice from source_from, checks trees
 * through guarded_read, and hands zip bytes, read from disk or fetched by download, to
 * extract_verified; the unpacked temporary folder is then renamed into the cache. download drives
 * libcurl through a table of function pointers that curl_client fills. While a transfer runs,
 * libcurl calls on_body and on_header, which share one Transfer with the retry loop.
 */
#include "kelo_cbuild/fetch.h"

#include "kelo_base/printable.h"
#include "kelo_cbuild/cache_files.h"
#include "kelo_cbuild/file_io.h"
#include "kelo_cbuild/source.h"
#include "kelo_sys/env.h"
#include "kelo_sys/files.h"
#include "kelo_sys/module.h"
#include "kelo_sys/process.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <thread>

namespace kelo_cbuild::fetch {

namespace fs = std::filesystem;

namespace {

// The HTTPS client's functions. The library and its own dependencies (TLS, HTTP/2, IDN, LDAP,
// Kerberos ...) are opened at the first download, not at every start of the program.
struct Curl {
  // decltype takes the signature from curl.h without referring to the function itself, so the
  // program needs no link to libcurl for these members.
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
};

// The client, opened and initialised once per process; the error names what is missing.
const kelo::Result<Curl>& curl_client() {
  // The static is initialised by the first caller while other threads wait. A failure is kept as
  // well: later downloads get the same error and the library is not opened again.
  static const kelo::Result<Curl> client = []() -> kelo::Result<Curl> {
    auto lib = kelo_sys::module::on_demand(CURL_LIBRARY);
    if (!lib) return kelo::unexpected(lib.error());
    Curl c;
    kelo_sys::module::Binder bind(**lib, CURL_LIBRARY);
    bind(c.global_init, "curl_global_init")(c.easy_init, "curl_easy_init")(c.easy_cleanup, "curl_easy_cleanup");
    bind(c.easy_setopt, "curl_easy_setopt")(c.easy_getinfo, "curl_easy_getinfo")(c.easy_perform, "curl_easy_perform");
    bind(c.easy_strerror, "curl_easy_strerror");
    // The binds are checked here because the next line already calls through one of the pointers.
    if (auto st = bind.status(); !st) return kelo::unexpected(st.error());
    c.global_init(CURL_GLOBAL_DEFAULT);
    return c;
  }();
  return client;
}

// The deleter needs the table because easy_cleanup is known only at run time. The table must
// outlive the handle; download passes the address of the static one.
struct CurlClose {
  const Curl* curl;
  void operator()(CURL* c) const { curl->easy_cleanup(c); }
};

// What one transfer collects.
struct Transfer {
  const Curl* api = nullptr;
  CURL* curl = nullptr;
  std::vector<std::uint8_t> body;
  bool body_started = false;  // the headers of a final (2xx) response have arrived
  bool too_large = false;
};

// Appends one piece of the body. Returning a number other than the bytes offered makes libcurl
// abort the transfer, so 0 stops it at the limit and too_large keeps the reason. A body of exactly
// MAX_BODY_BYTES (10485760) still passes, one byte more does not.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * n;
  if (t->body.size() + bytes > MAX_BODY_BYTES) {
    t->too_large = true;
    return 0;
  }
  t->body.insert(t->body.end(), data, data + bytes);
  return bytes;
}

// libcurl hands over one header line per call, and a blank line ends a block. A followed redirect
// has its own block, so the status is looked up at each blank line: a 302 leaves body_started
// false, the 200 after it sets it.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * n;
  std::string_view line(data, bytes);
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    t->api->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200 && code < 300) t->body_started = true;
  }
  return bytes;
}

// The proxy: the first set of ALL_PROXY, HTTPS_PROXY, HTTP_PROXY (each upper, then lower case); none
// when none is set. The exclusions come from NO_PROXY (or no_proxy).
void set_proxy(const Curl& api, CURL* curl) {
  static const char* const NAMES[] = {"ALL_PROXY",   "all_proxy",  "HTTPS_PROXY",
                                      "https_proxy", "HTTP_PROXY", "http_proxy"};
  std::string proxy;
  // The first hit ends the search: with all_proxy and HTTPS_PROXY both set, all_proxy is used.
  // libcurl copies string options, so the local strings may go when the function returns.
  for (const char* name : NAMES) {
    if (auto v = kelo_sys::env::get(name)) {
      proxy = *v;
      break;
    }
  }
  api.easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  std::optional<std::string> no_proxy = kelo_sys::env::get("NO_PROXY");
  if (!no_proxy) no_proxy = kelo_sys::env::get("no_proxy");
  api.easy_setopt(curl, CURLOPT_NOPROXY, no_proxy ? no_proxy->c_str() : nullptr);
}

enum class AttemptEnd { Body, Status, Failed };

}  // namespace

// One handle is set up once and serves all the attempts; only the state in t and errbuf is reset
// between them. libcurl keeps plain pointers to both, so they must stay in place until the last
// easy_perform has returned.
FetchResult<std::vector<std::uint8_t>> download(const std::string& url, const Progress& progress,
                                                const FetchOptions& options) {
  const kelo::Result<Curl>& client = curl_client();
  if (!client) return kelo::unexpected(FetchError::download("the HTTPS client could not be set up: " + client.error()));
  const Curl& api = *client;
  std::unique_ptr<CURL, CurlClose> curl(api.easy_init(), CurlClose{&api});
  if (!curl) return kelo::unexpected(FetchError::download("the HTTPS client could not be set up"));
  Transfer t;
  t.api = &api;
  t.curl = curl.get();
  char errbuf[CURL_ERROR_SIZE];
  CURL* c = curl.get();
  api.easy_setopt(c, CURLOPT_URL, url.c_str());
  api.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  api.easy_setopt(c, CURLOPT_USERAGENT, USER_AGENT);
  // The limit covers one whole easy_perform, redirects included. Three attempts that all time out
  // take about 3 * 60 s plus pauses of 1 s and 4 s, 185 s in all.
  api.easy_setopt(c, CURLOPT_TIMEOUT, REQUEST_SECONDS);
  // Keeps libcurl from using signals for its timeouts, which would not suit a process with several
  // threads.
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  // Only https, for the first request and for every redirect.
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  api.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file) api.easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str());
  // Turns a status of 400 or above into CURLE_HTTP_RETURNED_ERROR. Without it an error page would
  // arrive as a successful body.
  api.easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  // Refuses a response whose announced length is over the limit before its body is read; on_body
  // catches one that announces no length.
  api.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_BODY_BYTES));
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &t);
  api.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  api.easy_setopt(c, CURLOPT_HEADERDATA, &t);
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  set_proxy(api, c);

  // One pause for each retry: attempt 1 uses entry 0, attempt 2 entry 1. Raising DOWNLOAD_ATTEMPTS
  // above 3 needs another entry, or the index runs past the end.
  static constexpr std::chrono::milliseconds PAUSES[] = {std::chrono::milliseconds(1000),
                                                         std::chrono::milliseconds(4000)};
  std::string last_error;
  for (int attempt = 0; attempt < DOWNLOAD_ATTEMPTS; attempt++) {
    if (attempt > 0) {
      if (options.sleep) options.sleep(PAUSES[attempt - 1]);
      else std::this_thread::sleep_for(PAUSES[attempt - 1]);
    }
    if (progress) progress(0.05f, Stage::Download);
    // Without this a retry would append to the partial body of the attempt before, and old flags
    // would give its error the wrong text.
    t.body.clear();
    t.body_started = false;
    t.too_large = false;
    errbuf[0] = '\0';
    const CURLcode rc = api.easy_perform(c);
    if (rc == CURLE_OK) {
      if (progress) progress(0.15f, Stage::Download);
      // The move is written out because a member is not moved by itself on return; the body would
      // be copied.
      return std::move(t.body);
    }
    // The server has answered, so the loop ends here without another attempt; a 404 is returned as
    // http_status(404).
    if (rc == CURLE_HTTP_RETURNED_ERROR) {
      long code = 0;
      api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
      return kelo::unexpected(FetchError::http_status(static_cast<std::uint16_t>(code)));
    }
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(api.easy_strerror(rc));
    // When on_body aborts, libcurl reports only a write error, so the text is replaced by the real
    // reason.
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
      text = fmt::format("the response is larger than {} bytes", MAX_BODY_BYTES);
    }
    if (t.body_started || t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
      last_error = fmt::format("reading the response failed: {}", text);
    } else {
      last_error = std::move(text);
    }
  }
  return kelo::unexpected(FetchError::download(std::move(last_error)));
}

// Has the shape of FileReader, so verify_tree can take it as its reader. Only the reason of a
// failure is passed on; callers add the path where they need it.
ReadOutcome guarded_read(const fs::path& path, std::uint64_t limit) {
  auto bytes = kelo_sys::files::read(path, limit);
  if (!bytes) return kelo::unexpected(bytes.error().reason);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  return std::vector<std::uint8_t>(data, data + bytes->size());
}

SourceFrom source_from() {
  if (auto dir = kelo_sys::env::get("KELO_DECOMP_DIR")) return {SourceFrom::Kind::Folder, fs::path(*dir)};
  if (auto zip = kelo_sys::env::get("KELO_DECOMP_ZIP")) return {SourceFrom::Kind::Zip, fs::path(*zip)};
  return {};
}

// The order of steps keeps a half-unpacked tree out of decomp/<commit>: the zip is unpacked under
// a temporary name, and only a finished tree is renamed to the final one.
FetchResult<fs::path> acquire_source(const Manifest& manifest, const fs::path& cache_root, const Progress& progress,
                                     const FetchOptions& options) {
  const build::RetryTiming timing = options.retry ? *options.retry : build::real_timing();
  // The error_code overload makes a missing folder or marker count as not complete instead of
  // throwing.
  auto is_complete = [](const fs::path& dir) {
    std::error_code ec;
    return fs::is_regular_file(dir / ".complete", ec);
  };

  const SourceFrom from = source_from();
  if (from.kind == SourceFrom::Kind::Folder) {
    if (auto r = verify_tree(from.path, manifest, guarded_read); !r) return kelo::unexpected(r.error());
    return from.path;
  }

  const fs::path dest = cache_root / "decomp" / manifest.commit;
  if (is_complete(dest)) {
    // The marker alone is not enough, since files may have changed after it was written. A tree
    // that fails falls through to the delete, and the code below builds it anew.
    if (verify_tree(dest, manifest, guarded_read)) return dest;
    if (auto r = build::delete_retrying(dest, timing); !r) return kelo::unexpected(r.error());
  }

  // The zip is held in memory before the temporary folder is made, so a failed read or download
  // leaves no such folder behind.
  std::vector<std::uint8_t> zip;
  if (from.kind == SourceFrom::Kind::Zip) {
    ReadOutcome bytes = guarded_read(from.path, MAX_SOURCE_ZIP_BYTES);
    if (!bytes) return kelo::unexpected(FetchError::unreadable(from.path.native(), bytes.error()));
    zip = std::move(*bytes);
  } else {
    auto body = download(manifest.url, progress, options);
    if (!body) return kelo::unexpected(body.error());
    zip = std::move(*body);
  }

  if (auto made = build::make_cache_dir(cache_root / "decomp", cache_root); !made)
    return kelo::unexpected(build::cache_dir_io_error<FetchError>(made.error()));
  // It lies beside dest so that the rename stays within one folder, and the process id keeps two
  // running builders apart. An id can come round again, so a leftover of that name is deleted
  // first.
  const fs::path tmp = cache_root / "decomp" / fmt::format("{}.tmp-{}", manifest.commit, kelo_sys::process::id());
  if (auto r = build::delete_retrying(tmp, timing); !r) return kelo::unexpected(r.error());
  if (auto r = extract_verified(zip, manifest, tmp, progress); !r) {
    (void)build::delete_retrying(tmp, timing);
    return kelo::unexpected(r.error());
  }
  // Another process may have finished the same commit during the download or unpacking; its copy
  // is kept and this one dropped.
  if (is_complete(dest)) {
    (void)build::delete_retrying(tmp, timing);
    return dest;
  }
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link at dest is seen and removed.
  // Something left there, such as a folder with files in it, would make the rename fail.
  if (fs::exists(fs::symlink_status(dest, ec))) {
    if (auto r = build::delete_retrying(dest, timing); !r) return kelo::unexpected(r.error());
  }
  ec = build::rename_retrying(tmp, dest, timing);
  if (!ec) return dest;
  (void)build::delete_retrying(tmp, timing);
  // The rename can also fail because another process moved its copy in after the check above.
  // is_complete has its own error code, so ec still holds the rename's error for the message.
  if (is_complete(dest)) return dest;
  return kelo::unexpected(
      FetchError::io(fmt::format("moving to {}: {}", kelo::printable(dest), os_error_text(ec)), dest, ec));
}

}  // namespace kelo_cbuild::fetch
