/*
 * Turns a caught error into one short line of text for the user. Both overloads of the public
 * function meet in the same place: an HttpError is recognised by its dynamic type and its failure
 * kind picks the Chinese phrase, while another exception gives its own message. Status failures
 * are looked up in a table, and the other kinds add the number of attempts or the library's text
 * where that helps. Nothing is kept between calls.
 */
#include "download/failure_cause.hpp"

#include <string_view>

#include "download/http_session.hpp"

namespace kestrova {

namespace {

struct StatusMeaning {
    long status;
    std::string_view reason;   // the standard reason phrase
    std::string_view meaning;  // what it means for the user's image
};

// Searched from top to bottom, so the order of the rows does not matter. A status without a row
// still gets a general phrase in status_cause. The reason column is there for comparison only and
// is never shown.
constexpr StatusMeaning kStatuses[] = {
    {400, "Bad Request", "请求无效"},
    {401, "Unauthorized", "需要登录"},
    {403, "Forbidden", "拒绝访问"},
    {404, "Not Found", "没有这个文件"},
    {405, "Method Not Allowed", "不允许这种请求"},
    {407, "Proxy Authentication Required", "代理服务器需要登录"},
    {408, "Request Timeout", "服务器等待请求超时"},
    {410, "Gone", "文件已被删除"},
    {429, "Too Many Requests", "请求过于频繁"},
    {500, "Internal Server Error", "服务器内部错误"},
    {502, "Bad Gateway", "网关错误"},
    {503, "Service Unavailable", "服务暂时不可用"},
    {504, "Gateway Timeout", "网关超时"},
};

// Folds only A to Z, whatever the locale; the bytes of UTF-8 text must match exactly.
bool same_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string status_cause(const HttpError& e) {
    const long status = e.status();
    // The fallback for a status without a row: 418 reads "请求被拒绝", 599 reads "服务器出错". For such a
    // status `standard` stays empty, so whatever reason the server gave is shown.
    std::string_view meaning = status >= 500 ? "服务器出错" : "请求被拒绝";
    std::string_view standard;
    for (const StatusMeaning& s : kStatuses) {
        if (s.status == status) {
            meaning = s.meaning;
            standard = s.reason;
        }
    }
    std::string text = "服务器返回 " + std::to_string(status) + "（" + std::string(meaning);
    // A server's own reason phrase can say more ("Image quota exceeded"); the standard one
    // only repeats the status.
    if (!e.detail().empty() && !same_ascii_nocase(e.detail(), standard))
        text += "，服务器说明: " + e.detail();
    return text + "）";
}

// "{cause}（{library text}）", or the cause alone when the library has no text.
std::string with_detail(std::string cause, const std::string& detail) {
    if (!detail.empty())
        cause += "（" + detail + "）";
    return cause;
}

// Empty for a first attempt, so one failed try is not counted aloud; 4 attempts give "，已尝试 4 次".
std::string tries(const HttpError& e) {
    return e.attempts() > 1 ? "，已尝试 " + std::to_string(e.attempts()) + " 次" : "";
}

std::string http_cause(const HttpError& e) {
    switch (e.failure()) {
        case HttpFailure::status:
            return status_cause(e);
        case HttpFailure::no_host:
            return with_detail("找不到服务器" + tries(e), e.detail());
        case HttpFailure::no_connection:
            return with_detail("无法连接到服务器" + tries(e), e.detail());
        case HttpFailure::connect_timeout:
            // libcurl's "Connection timed out after 15001 milliseconds" adds nothing.
            return "连接服务器超时" + tries(e);
        case HttpFailure::read_timeout:
            // A detail of digits and dots alone is taken as the seconds waited: "15" becomes
            // "读取超时: 15 秒没有收到数据". The check for empty comes first because find_first_not_of also
            // returns npos on an empty string.
            if (!e.detail().empty() &&
                e.detail().find_first_not_of("0123456789.") == std::string::npos)
                return "读取超时: " + e.detail() + " 秒没有收到数据";
            return with_detail("读取超时", e.detail());
        case HttpFailure::certificate:
            return with_detail("服务器证书无法验证", e.detail());
        case HttpFailure::secure_connection:
            return with_detail("无法建立安全连接（HTTPS）", e.detail());
        case HttpFailure::cut_short:
            return with_detail("传输中断，文件不完整", e.detail());
        case HttpFailure::connection_lost:
            return with_detail("连接中断", e.detail());
        case HttpFailure::proxy:
            return with_detail("代理服务器出错", e.detail());
        case HttpFailure::no_response:
            return "服务器没有返回任何数据";
        case HttpFailure::bad_encoding:
            return with_detail("服务器发送的压缩数据无法解开", e.detail());
        case HttpFailure::redirects:
            return "重定向次数过多（超过 " + e.detail() + " 次）";
        case HttpFailure::bad_address:
            return with_detail("网址无效或不是 http/https 网址", e.detail());
        case HttpFailure::other:
            break;
    }
    return e.what();
}

}  // namespace

std::string failure_cause(const std::exception& e) {
    // The pointer form of the cast gives null for other types instead of throwing.
    if (const auto* http = dynamic_cast<const HttpError*>(&e))
        return http_cause(*http);
    return e.what();
}

// The pointer can only be examined by throwing it again. It must hold an exception: rethrowing a
// null one is undefined.
std::string failure_cause(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return failure_cause(ex);
    } catch (...) {
        return "未知错误";
    }
}

}  // namespace kestrova
