#include "csp.hpp"

#include <gtest/gtest.h>

using namespace miravel;

TEST(Csp, CarriesEveryDirectiveAndBothLoopbackOrigins) {
  const std::string csp = ContentSecurityPolicy();
  for (const char* part : {"default-src 'self'", "script-src 'self' blob:",
                           "worker-src 'self' blob:", "style-src 'self' 'unsafe-inline'",
                           "img-src 'self' data: blob: https:", "font-src 'self' data:",
                           "connect-src 'self' ipc: qvu://ipc https: blob: data: "
                           "http://127.0.0.1:30092 http://localhost:30092;",
                           "object-src 'none'", "base-uri 'none'", "frame-ancestors 'none'"}) {
    EXPECT_NE(csp.find(part), std::string::npos) << part;
  }
  // Inline and evaluated scripts stay forbidden.
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  EXPECT_EQ(csp.find("script-src 'self' blob: 'unsafe-inline'"), std::string::npos);
}
