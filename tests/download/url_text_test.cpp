#include "download/url_text.hpp"

#include "download/http_session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace kestrova {
namespace {

using namespace std::string_literals;

TEST(UrlText, EncodesWhatAUrlCannotHoldAndNothingElse) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://h/商品 主图.jpg", "http://h/%E5%95%86%E5%93%81%20%E4%B8%BB%E5%9B%BE.jpg"},
        {"http://h/IMG 0012.JPG?name=a b&x=1+2", "http://h/IMG%200012.JPG?name=a%20b&x=1+2"},
        // Escapes stay as they are, in either case; a lone "%" is escaped itself.
        {"http://h/a%20b%2fc.jpg?q=%e4%b8%ad", "http://h/a%20b%2fc.jpg?q=%e4%b8%ad"},
        {"http://h/100%.jpg?p=5%&q=%zz&r=%4", "http://h/100%25.jpg?p=5%25&q=%25zz&r=%254"},
        {"http://h/\"<>\\^`{|}.jpg?\"<>\\^`{|}",
         "http://h/%22%3C%3E%5C%5E%60%7B%7C%7D.jpg?%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"http://h/a\tb\x01\x7f\0.jpg"s, "http://h/a%09b%01%7F%00.jpg"},
        // Everything a URL may hold passes unchanged.
        {"https://u:p@h:8080/a/b;c=d/~e!$&'()*+,:@-._?f=g/h?#i",
         "https://u:p@h:8080/a/b;c=d/~e!$&'()*+,:@-._?f=g/h?#i"},
        {"http://h/x#frag ment", "http://h/x#frag%20ment"},
        // The authority is libcurl's to check and to turn into ASCII.
        {"http://例子.测试/a b", "http://例子.测试/a%20b"},
        {"http://例子.测试", "http://例子.测试"},
        {"http://h?a b", "http://h?a%20b"},
        // Relative references, as a redirect's Location may be.
        {"/new path/图.jpg", "/new%20path/%E5%9B%BE.jpg"},
        {"../a b.jpg", "../a%20b.jpg"},
        {"//other host/a b", "//other host/a%20b"},
        {"?q=a b", "?q=a%20b"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(encode_url(in), out);
        EXPECT_EQ(encode_url(out), out);  // encoded once, never twice
    }
}

TEST(UrlText, HidesUserInformationInEveryUrlOfAText) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://user:secret@h/x.jpg", "http://h/x.jpg"},
        {"https://user@h:8443", "https://h:8443"},
        {"http://a:b@c@h/x?y=u:v@w#z@q", "http://h/x?y=u:v@w#z@q"},
        {"http://h/@user/x.jpg", "http://h/@user/x.jpg"},
        {"404 Client Error: Not Found for url: http://u:p@h/a",
         "404 Client Error: Not Found for url: http://h/a"},
        {"Unsupported proxy syntax in 'http://u:secret@[::1'",
         "Unsupported proxy syntax in 'http://[::1'"},
        {"Unsupported proxy syntax in 'u:secret@[bad'", "Unsupported proxy syntax in '[bad'"},
        {"from http://u:p@a/ to \"http://v:q@b/\"", "from http://a/ to \"http://b/\""},
        {"Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server",
         "Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server"},
        // Passwords typed with characters that end an authority, as proxy settings and
        // redirects carry them.
        {"Unsupported proxy syntax in 'http://bob:Hunt#er2@127.0.0.1:9'",
         "Unsupported proxy syntax in 'http://127.0.0.1:9'"},
        {"in 'http://bob:Hu/nt?er2@h:9/x.jpg'", "in 'http://h:9/x.jpg'"},
        {"in 'bob:Hunt#er2@h:9'", "in 'h:9'"},
        {"in 'http://bob:Hunter2 pw@h:9'", "in 'http:// h:9'"},
        // Ports, IPv6 literals, times and an "@" in the path are no passwords.
        {"http://h:8080/@user/x.jpg at 12:30:45", "http://h:8080/@user/x.jpg at 12:30:45"},
        {"http://[::1]:80/a@b", "http://[::1]:80/a@b"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(hide_user_info(in), out);
    }
}

// A password may hold quotes, angle brackets or blanks, which split a text into words: the URL
// a text is about loses its user information as a whole, wherever the text quotes it.
TEST(UrlText, PasswordsWithWordBreaksAreHiddenWhole) {
    const std::string url = "http://u:p'w\"x<y> z@127.0.0.1:8/status/404";
    EXPECT_EQ(without_user_info(url), "http://127.0.0.1:8/status/404");
    EXPECT_EQ(hide_user_info("Failed for '" + url + "'", url),
              "Failed for 'http://127.0.0.1:8/status/404'");
    EXPECT_EQ(hide_user_info("via u:p'w\"x<y> z@proxy:3128", "u:p'w\"x<y> z@proxy:3128"),
              "via proxy:3128");
    EXPECT_EQ(http_status_error_text(404, "", url).find("p'w"), std::string::npos);
}

// One environment variable set for a test; what it was is back afterwards.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* before = std::getenv(name))
            before_ = before;
        ::setenv(name, value, 1);
    }
    ~ScopedVariable() {
        if (before_)
            ::setenv(name_, before_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* name_;
    std::optional<std::string> before_;
};

// A proxy password is hidden whole wherever a text quotes it, as the request URL's is, from
// whichever variable it comes, also when the setting has no scheme.
TEST(UrlText, ProxyPasswordsAreHiddenWhole) {
    struct Setting {
        const char* name;
        const char* value;
        const char* shown;
    };
    const Setting settings[] = {
        {"http_proxy", "http://bob:one \"two\" three@127.0.0.1:1", "http://127.0.0.1:1"},
        {"HTTP_PROXY", "http://bob:one \"two\" three@127.0.0.1:1", "http://127.0.0.1:1"},
        {"https_proxy", "bob:one \"two\" three@127.0.0.1:1", "127.0.0.1:1"},
        {"HTTPS_PROXY", "http://bob:one \"two\" three@127.0.0.1:1", "http://127.0.0.1:1"},
        {"all_proxy", "socks5h://bob:one \"two\" three@127.0.0.1:1", "socks5h://127.0.0.1:1"},
        {"ALL_PROXY", "http://bob:one \"two\" three@127.0.0.1:1", "http://127.0.0.1:1"},
    };
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.name);
        const ScopedVariable proxy(setting.name, setting.value);
        EXPECT_EQ(hide_user_info("Unsupported proxy syntax in '"s + setting.value + "'"),
                  "Unsupported proxy syntax in '"s + setting.shown + "'");
        EXPECT_EQ(http_status_error_text(407, "Denied to bob:one \"two\" three@127.0.0.1:1",
                                         "http://h/a.jpg"),
                  "407 Client Error: Denied to 127.0.0.1:1 for url: http://h/a.jpg");
    }
}

}  // namespace
}  // namespace kestrova
