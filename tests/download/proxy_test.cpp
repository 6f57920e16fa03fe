// Runs through an HTTP proxy, as office networks set one in the environment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "download/download_engine.hpp"
#include "fake_run_ui.hpp"
#include "loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace kestrova {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

const char* const PROXY_VARIABLES[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                       "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// The proxy variables as a test sets them; what the environment had is back afterwards.
class ProxyEnvironment {
  public:
    ProxyEnvironment() {
        for (const char* name : PROXY_VARIABLES) {
            if (const char* v = std::getenv(name))
                saved_[name] = v;
        }
        clear();
    }
    ~ProxyEnvironment() {
        clear();
        for (const auto& [name, value] : saved_)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

    void clear() {
        for (const char* name : PROXY_VARIABLES)
            ::unsetenv(name);
    }
    void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

  private:
    std::map<std::string, std::string> saved_;
};

class ProxyTest : public test::TempDirTest {
  protected:
    static void SetUpTestSuite() {
        ca_ = new test::TempDir();
        test::make_test_ca(ca_->str());
        tls_ =
            new test::LoopbackServer({"--tls", ca_->file("server.pem"), ca_->file("server.key")});
        plain_ = new test::LoopbackServer();
        proxy_ = new test::LoopbackServer({"--proxy", "open"});
        refusing_ = new test::LoopbackServer({"--proxy", "refuse"});
    }
    static void TearDownTestSuite() {
        delete refusing_;
        delete proxy_;
        delete plain_;
        delete tls_;
        delete ca_;
    }

    void SetUp() override { engine.session.set_test_options({.ca_file = ca_->file("ca.pem")}); }

    // One run of the items (url, sku) into `folder`; the window's lines.
    std::vector<std::string> run(const std::vector<std::pair<std::string, std::string>>& items,
                                 const std::string& folder) {
        std::string table = "url,sku\n";
        for (const auto& [url, sku] : items)
            table += url + "," + sku + "\n";
        test::write_file(tmp.file("table.csv"), table);
        engine.begin_run();
        engine.download_task(tmp.file("table.csv"), folder);
        return test::drain(log);
    }

    // The files of `folder` (the archive aside) and their bytes.
    static std::map<std::string, std::string> saved(const std::string& folder) {
        std::map<std::string, std::string> out;
        for (const auto& name : test::names_in(folder)) {
            if (!name.ends_with(".zip"))
                out[name] = test::read_file(folder + "/" + name);
        }
        return out;
    }

    // What the open proxy has carried so far.
    std::string carried() {
        env.clear();
        HttpSession direct;
        auto conn = direct.open_connection();
        std::string body;
        direct.get(
            *conn, proxy_->url("/seen"), [](const HttpSession::Head&) {},
            [&](const char* data, std::size_t n) {
                body.append(data, n);
                return true;
            });
        return body;
    }

    static test::TempDir* ca_;
    static test::LoopbackServer* tls_;
    static test::LoopbackServer* plain_;
    static test::LoopbackServer* proxy_;
    static test::LoopbackServer* refusing_;
    ProxyEnvironment env;
    LogChannel log;
    test::FakeRunUi ui;
    DownloadEngine engine{log, ui};
};

test::TempDir* ProxyTest::ca_ = nullptr;
test::LoopbackServer* ProxyTest::tls_ = nullptr;
test::LoopbackServer* ProxyTest::plain_ = nullptr;
test::LoopbackServer* ProxyTest::proxy_ = nullptr;
test::LoopbackServer* ProxyTest::refusing_ = nullptr;

TEST_F(ProxyTest, ThroughTheProxyTheSameImagesAreSaved) {
    const std::vector<std::pair<std::string, std::string>> items = {
        {tls_->url("/img/jpeg/a.jpg"), "S"},
        {tls_->url("/redirect/1/img/webp/b"), "W"},
        {plain_->url("/img/png/c.png"), "P"},
    };
    run(items, tmp.file("direct"));
    const auto direct = saved(tmp.file("direct"));
    ASSERT_EQ(direct.size(), 3u);
    EXPECT_EQ(carried(), "");

    env.set("https_proxy", proxy_->url(""));
    env.set("http_proxy", proxy_->url(""));
    const auto lines = run(items, tmp.file("proxied"));
    EXPECT_EQ(engine.results().success, 3) << lines[1];
    EXPECT_EQ(saved(tmp.file("proxied")), direct);
    const std::string tls_target = "127.0.0.1:" + std::to_string(tls_->port());
    // One tunnel carries the redirect and its target; the plain item goes as a proxy request.
    EXPECT_EQ(carried(), "CONNECT " + tls_target + "\nGET " + plain_->url("/img/png/c.png") + "\n");

    // Hosts named in no_proxy are reached directly.
    env.set("https_proxy", proxy_->url(""));
    env.set("http_proxy", proxy_->url(""));
    env.set("no_proxy", "127.0.0.1");
    run(items, tmp.file("bypassed"));
    EXPECT_EQ(saved(tmp.file("bypassed")), direct);
    EXPECT_EQ(carried(), "CONNECT " + tls_target + "\nGET " + plain_->url("/img/png/c.png") + "\n");
}

TEST_F(ProxyTest, ARefusedTunnelFailsWithTheProxysAnswer) {
    env.set("https_proxy", refusing_->url(""));
    const auto lines = run(
        {{tls_->url("/img/jpeg/a.jpg"), "A"}, {tls_->url("/img/png/b.png"), "B"}}, tmp.file("out"));
    EXPECT_THAT(lines,
                ElementsAre("识别的列: 图片网址=A列「url」, 货号=B列「sku」", "开始下载 2 个文件",
                            "下载失败 A: 代理服务器出错（CONNECT tunnel failed, response 407）",
                            "下载失败 B: 代理服务器出错（CONNECT tunnel failed, response 407）",
                            MatchesRegex("完成！成功: 0, 失败: 2, 耗时: [0-9]+秒")));
    EXPECT_EQ(saved(tmp.file("out")).size(), 0u);
}

// The setting is quoted in the error text without its password, whatever the password holds
// and whichever variable carries it.
TEST_F(ProxyTest, AProxySettingThatCannotBeParsedFailsEachItem) {
    const std::pair<std::vector<const char*>, std::string> cases[] = {
        {{"https_proxy", "http_proxy"}, "secret"},
        {{"all_proxy"}, "one two"},
        {{"ALL_PROXY"}, "p'w\"x<y> z"},
    };
    for (const auto& [variables, password] : cases) {
        SCOPED_TRACE(password);
        env.clear();
        for (const char* name : variables)
            env.set(name, "http://user:" + password + "@[::1");
        ::testing::internal::CaptureStderr();
        const auto lines =
            run({{tls_->url("/img/jpeg/a.jpg"), "A"}, {plain_->url("/img/png/b.png"), "B"}},
                tmp.file("out"));
        const std::string diag = ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(
            lines,
            ElementsAre("识别的列: 图片网址=A列「url」, 货号=B列「sku」", "开始下载 2 个文件",
                        "下载失败 A: 代理服务器出错（Unsupported proxy syntax in 'http://[::1'）",
                        "下载失败 B: 代理服务器出错（Unsupported proxy syntax in 'http://[::1'）",
                        MatchesRegex("完成！成功: 0, 失败: 2, 耗时: [0-9]+秒")));
        EXPECT_THAT(diag, HasSubstr("下载失败 B: 代理服务器出错（Unsupported proxy syntax"));
        EXPECT_THAT(diag, Not(HasSubstr("user")));
    }
}

}  // namespace
}  // namespace kestrova
