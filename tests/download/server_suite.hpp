#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "download/loopback_server.hpp"

namespace kestrova::test {

// A test suite whose tests share one loopback server: starting one costs a Python interpreter.
template <typename Base = ::testing::Test>
class ServerSuite : public Base {
  protected:
    static void SetUpTestSuite() { server_ = std::make_unique<LoopbackServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    static std::string url(const std::string& path) { return server_->url(path); }
    static int port() { return server_->port(); }

  private:
    static inline std::unique_ptr<LoopbackServer> server_;
};

}  // namespace kestrova::test
