#include "csp.hpp"

#include "app_info.hpp"

namespace miravel {

std::string ContentSecurityPolicy() {
  const std::string port = std::to_string(kServePort);
  std::string s;
  s += "default-src 'self'; script-src 'self' blob:; worker-src 'self' blob:; ";
  s += "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; ";
  s += "font-src 'self' data:; ";
  s += "connect-src 'self' ipc: ";
  s += kIpcOrigin;
  s += " https: blob: data: http://127.0.0.1:" + port + " http://localhost:" + port;
  s += "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
  return s;
}

}  // namespace miravel
