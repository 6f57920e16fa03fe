#pragma once

#include <exception>
#include <string>

namespace kestrova {

// Why an item failed, in the program's words: for a failed request a short Chinese cause
// ("服务器返回 404（没有这个文件）", "无法连接到服务器，已尝试 4 次（…）"), with the library's own
// text in parentheses when it tells more than the cause; for any other error its own text,
// which the program already writes in Chinese.
std::string failure_cause(const std::exception& e);

// The same for whatever was thrown; "未知错误" for what is not an exception.
std::string failure_cause(const std::exception_ptr& e);

}  // namespace kestrova
