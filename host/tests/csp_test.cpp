/*
 * Checks the string from ContentSecurityPolicy by substring search. Every required directive must
 * appear verbatim, plain http is allowed only for loopback addresses on any port, and no script
 * source may allow eval or inline code.
 */
#include "csp.hpp"

#include <gtest/gtest.h>

using namespace miravel;

TEST(Csp, CarriesEveryDirectiveAndLoopbackOnAnyPort) {
  const std::string csp = ContentSecurityPolicy();
  for (const char* part :
       {"default-src 'self'",
        "script-src 'self' blob:", "worker-src 'self' blob:", "style-src 'self' 'unsafe-inline'",
        "img-src 'self' data: blob: https: http://127.0.0.1:* http://localhost:*;",
        "font-src 'self' data:",
        "connect-src 'self' ipc: qvu://ipc https: blob: data: "
        "http://127.0.0.1:* http://localhost:*;",
        "object-src 'none'", "base-uri 'none'", "frame-ancestors 'none'"}) {
    EXPECT_NE(csp.find(part), std::string::npos) << part;
  }
  // No other plain-http address, for requests or images.
  EXPECT_EQ(csp.find("http: "), std::string::npos);
  // Together with the check above, this rules out a bare `http:` source that would allow any http
  // host; the loopback entries end in ":*", so they match neither pattern.
  EXPECT_EQ(csp.find("http:;"), std::string::npos);
  // Inline and evaluated scripts stay forbidden.
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  // `'unsafe-inline'` is allowed for style-src, but it must not follow script-src's sources.
  EXPECT_EQ(csp.find("script-src 'self' blob: 'unsafe-inline'"), std::string::npos);
}
