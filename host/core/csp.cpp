#include "csp.hpp"

#include "app_info.hpp"

namespace miravel {

std::string ContentSecurityPolicy() {
  std::string s;
  s += "default-src 'self'; script-src 'self' blob:; worker-src 'self' blob:; ";
  // Plain http only on this machine, any port: relays people run themselves serve from there.
  const std::string loopback = " http://127.0.0.1:* http://localhost:*";
  s += "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:" + loopback + "; ";
  s += "font-src 'self' data:; ";
  s += "connect-src 'self' ipc: ";
  s += kIpcOrigin;
  s += " https: blob: data:" + loopback;
  s += "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
  return s;
}

}  // namespace miravel
