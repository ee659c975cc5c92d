// nkget: fetches a URL with the library's HTTP client and writes the body
// to standard output as it arrives.
//
//   nkget [options] URL
//
// Exit status: 0 when every request succeeded; 1 when the server's answer
// was refused (the line "<class>: <status line>" and the answer's body go
// to standard error); 2 for any other failure, also a wrong command line.
// Options are rows of one table (kOptions below): a new option is one row.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "NkCompressorZLib.h"
#include "NkException.h"
#include "NkGlobal.h"
#include "NkHTTP.h"
#include "NkIOHandlerStack.h"
#include "NkSocksInfo.h"
#include "Stream.h"

namespace {

// Filled by Parse and read only by Configure and main; the -1 defaults for max_redirects and the
// time-outs mean "leave the client's own value", which Configure checks with >= 0.
struct Settings {
  std::string url;
  bool follow = false;
  int max_redirects = -1;
  std::string user;
  std::string password;
  bool in_process_auth = false;
  TNkHTTPIgnoredCodes ignored;
  bool http10 = false;
  std::string proxy_host;
  int proxy_port = 0;
  std::string proxy_user;
  std::string proxy_password;
  TSocksVersion socks_version = svNoSocks;
  std::string socks_host;
  int socks_port = 0;
  std::string socks_user;
  std::string socks_password;
  bool compressed = false;
  int connect_timeout = -1;
  int read_timeout = -1;
  int repeat = 1;
  bool head = false;
};

// A wrong command line.
struct UsageError {
  std::string text;
};

// The fallback min - 1 is below min, so text that yields the fallback is refused like a small
// number: "--repeat abc" gives 0, which is below 1, and throws.
int Number(const std::string& option, const std::string& text, int min) {
  const int value = NkSys::ParseIntDef(text, min - 1);
  if (value < min) {
    throw UsageError{option + " needs a number of at least " + std::to_string(min) + ", not \"" +
                     text + "\""};
  }
  return value;
}

// HOST:PORT, the value of `option`; the last colon ends the host.
void HostAndPort(const std::string& option, const std::string& text, std::string& host,
                 int& port) {
  // rfind keeps colons inside the host: "[::1]:1080" gives host "[::1]" and port 1080, while
  // ":1080" (colon at 0) has an empty host and is refused.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    throw UsageError{option + " needs HOST:PORT, not \"" + text + "\""};
  }
  host = text.substr(0, colon);
  // The port goes through Number with a minimum of 1, so a zero or negative port is refused.
  port = Number(option, text.substr(colon + 1), 1);
}

struct Option {
  const char* name;
  const char* value;  // name of the value it takes, or null for a flag
  const char* help;
  // Takes the current settings and the option's value, which is empty for a flag.
  std::function<void(Settings&, const std::string&)> apply;
};

// The row of --socks4, --socks4a or --socks5; the last of them counts.
Option SocksOption(const char* name, TSocksVersion version, const char* help) {
  // name and version are captured by value because the row outlives this call.
  return {name, "HOST:PORT", help, [name, version](Settings& s, const std::string& v) {
            HostAndPort(name, v, s.socks_host, s.socks_port);
            s.socks_version = version;
          }};
}

// Parse matches an argument against the name column exactly, and Usage prints the rows in this
// order.
const std::vector<Option> kOptions = {
    {"--follow", nullptr, "follow redirects",
     [](Settings& s, const std::string&) { s.follow = true; }},
    {"--max-redirects", "N", "limit of the redirect count (default 15)",
     [](Settings& s, const std::string& v) { s.max_redirects = Number("--max-redirects", v, 0); }},
    {"--user", "U", "user name for the server",
     [](Settings& s, const std::string& v) { s.user = v; }},
    {"--password", "P", "password for the server",
     [](Settings& s, const std::string& v) { s.password = v; }},
    {"--in-process-auth", nullptr, "repeat a request answered 401 or 407 with credentials at once",
     [](Settings& s, const std::string&) { s.in_process_auth = true; }},
    {"--ignore", "CODE", "an error status that is not a failure (repeatable)",
     [](Settings& s, const std::string& v) {
       // A minimum of 100 refuses anything below the HTTP status range.
       s.ignored.push_back(static_cast<int16_t>(Number("--ignore", v, 100)));
     }},
    {"--http1.0", nullptr, "send HTTP/1.0 requests",
     [](Settings& s, const std::string&) { s.http10 = true; }},
    {"--proxy", "HOST:PORT", "send the requests through this HTTP proxy",
     [](Settings& s, const std::string& v) {
       HostAndPort("--proxy", v, s.proxy_host, s.proxy_port);
     }},
    {"--proxy-user", "U", "user name for the proxy",
     [](Settings& s, const std::string& v) { s.proxy_user = v; }},
    {"--proxy-password", "P", "password for the proxy",
     [](Settings& s, const std::string& v) { s.proxy_password = v; }},
    SocksOption("--socks4", svSocks4, "connect through this SOCKS 4 proxy"),
    SocksOption("--socks4a", svSocks4A, "connect through this SOCKS 4A proxy (it looks up names)"),
    SocksOption("--socks5", svSocks5, "connect through this SOCKS 5 proxy"),
    {"--socks-user", "U", "user name for the SOCKS proxy (SOCKS 4: the user id)",
     [](Settings& s, const std::string& v) { s.socks_user = v; }},
    {"--socks-password", "P", "password for the SOCKS 5 proxy",
     [](Settings& s, const std::string& v) { s.socks_password = v; }},
    {"--compressed", nullptr, "ask for gzip or deflate and decode the body",
     [](Settings& s, const std::string&) { s.compressed = true; }},
    {"--connect-timeout", "MS", "connect time-out in milliseconds",
     [](Settings& s, const std::string& v) {
       s.connect_timeout = Number("--connect-timeout", v, 0);
     }},
    {"--read-timeout", "MS", "read time-out in milliseconds",
     [](Settings& s, const std::string& v) { s.read_timeout = Number("--read-timeout", v, 0); }},
    {"--repeat", "N", "the same GET N times on one client",
     [](Settings& s, const std::string& v) { s.repeat = Number("--repeat", v, 1); }},
    {"--head", nullptr, "status line and header lines of each answer to standard error",
     [](Settings& s, const std::string&) { s.head = true; }},
};

// Each option's name and value name are padded to 26 columns with at least one space: "
// --max-redirects N" (19 characters) gets 7 spaces before its help.
std::string Usage() {
  std::string text = "usage: nkget [options] URL\n";
  for (const Option& option : kOptions) {
    std::string left = std::string("  ") + option.name + (option.value ? " " : "") +
                       (option.value ? option.value : "");
    left.resize(std::max<size_t>(left.size() + 1, 26), ' ');
    text += left + option.help + "\n";
  }
  return text;
}

Settings Parse(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Any argument not starting with "--" is taken as the URL, including one starting with a
    // single dash.
    if (arg.rfind("--", 0) != 0) {
      if (!settings.url.empty()) {
        throw UsageError{"more than one URL"};
      }
      settings.url = arg;
      continue;
    }
    const Option* found = nullptr;
    for (const Option& option : kOptions) {
      if (arg == option.name) {
        found = &option;
      }
    }
    if (found == nullptr) {
      throw UsageError{"unknown option " + arg};
    }
    std::string value;
    if (found->value != nullptr) {
      // The value is always the next argument, even if it starts with "--", and that argument is
      // then skipped by the loop.
      if (++i == argc) {
        throw UsageError{arg + " needs a value"};
      }
      value = argv[i];
    }
    found->apply(settings, value);
  }
  if (settings.url.empty()) {
    throw UsageError{"no URL"};
  }
  return settings;
}

// Standard output as a stream that the client writes bodies into as they
// arrive. Writes always append; the size and position are counted, and the
// client's pre-sizing and trimming of its target touch nothing.
class StdoutStream : public TStream {
 public:
  // Reading is refused by returning 0 bytes; the client only writes into this stream.
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    const size_t written = std::fwrite(buffer, 1, static_cast<size_t>(count), stdout);
    written_ += static_cast<int64_t>(written);
    return static_cast<int64_t>(written);
  }
  // Every seek reports the count written so far, so the client's position matches the data already
  // sent to standard output.
  int64_t Seek(int64_t, TSeekOrigin) override { return written_; }
  int64_t Size() override { return written_; }
  void SetSize(int64_t) override {}

 private:
  int64_t written_ = 0;
};

// Writes the status line and then each header line, one per line, as a single fputs so they are
// not mixed with other output.
void WriteHead(TNkHTTP& http) {
  std::string head = http.ResponseText() + "\n";
  const TNkHeaderList& lines = http.Response().HeaderLines();
  for (int i = 0; i < lines.Count(); ++i) {
    head += lines[i] + "\n";
  }
  std::fputs(head.c_str(), stderr);
}

void Configure(TNkHTTP& http, const Settings& s, TNkCompressorZLib& zlib) {
  http.SetHandleRedirects(s.follow);
  if (s.max_redirects >= 0) {
    http.SetRedirectMaximum(s.max_redirects);
  }
  http.Request().SetUsername(s.user);
  http.Request().SetPassword(s.password);
  // ORs the flag into the existing options so that options set elsewhere are kept.
  http.SetHTTPOptions(http.HTTPOptions() | (s.in_process_auth ? hoInProcessAuth : 0u));
  http.SetProtocolVersion(s.http10 ? pv1_0 : pv1_1);
  if (!s.proxy_host.empty()) {
    http.ProxyParams().SetProxyServer(s.proxy_host);
    http.ProxyParams().SetProxyPort(s.proxy_port);
  }
  // The callback holds s by reference; main's settings outlive the client, so the captured values
  // stay valid for every request.
  if (!s.proxy_user.empty() || !s.proxy_password.empty()) {
    http.OnProxyAuthorization = [&s](TObject*, TNkAuthentication* authentication,
                                     bool& handled) {
      authentication->SetUsername(s.proxy_user);
      authentication->SetPassword(s.proxy_password);
      handled = true;
    };
  }
  if (s.socks_version != svNoSocks) {
    TNkSocksInfo socks;
    socks.SetVersion(s.socks_version);
    socks.SetHost(s.socks_host);
    socks.SetPort(s.socks_port);
    socks.SetUsername(s.socks_user);
    socks.SetPassword(s.socks_password);
    // SOCKS 5 asks for user-name and password authentication only when a credential was given;
    // SOCKS 4 sends just the user id set above.
    if (s.socks_version == svSocks5 && (!s.socks_user.empty() || !s.socks_password.empty())) {
      socks.SetAuthentication(saUsernamePassword);
    }
    auto handler = std::make_unique<TNkIOHandlerStack>();
    handler->SetTransparentProxy(&socks);  // a proxy without owner is copied
    // The client takes ownership of the handler stack; the stack carries its own copy of socks, so
    // the local may go out of scope.
    http.AdoptIOHandler(std::move(handler));
  }
  if (s.compressed) {
    http.SetCompressor(&zlib);
  }
  if (s.connect_timeout >= 0) {
    http.SetConnectTimeout(s.connect_timeout);
  }
  if (s.read_timeout >= 0) {
    http.SetReadTimeout(s.read_timeout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  try {
    settings = Parse(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "nkget: %s\n%s", e.text.c_str(), Usage().c_str());
    return 2;
  }
  try {
    // Declared before http so it is destroyed after it, since the client keeps only a pointer to
    // it.
    TNkCompressorZLib zlib;
    TNkHTTP http;
    Configure(http, settings, zlib);
    StdoutStream out;
    // All repeats reuse one client and append their bodies to the same stream, so the output holds
    // the bodies one after another.
    for (int i = 0; i < settings.repeat; ++i) {
      try {
        http.Get(settings.url, &out, settings.ignored);
      } catch (const ENkHTTPProtocolException&) {
        if (settings.head) {
          WriteHead(http);
        }
        throw;
      }
      if (settings.head) {
        WriteHead(http);
      }
    }
    std::fflush(stdout);
    return 0;
  } catch (const ENkHTTPProtocolException& e) {
    // Flushing standard output first puts the body that was already received ahead of the error
    // text when both streams go to one terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", e.ClassName().c_str(), e.Message().c_str());
    std::fwrite(e.ResponseBody().data(), 1, e.ResponseBody().size(), stderr);
    return 1;
  } catch (const Exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", e.ClassName().c_str(), e.Message().c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    // Exceptions that are not the library's own are named from their runtime type.
    std::fprintf(stderr, "%s: %s\n", NkTypeName(typeid(e)).c_str(), e.what());
    return 2;
  }
}
