// Test helpers for mail: a self-signed certificate for 127.0.0.1 (openssl) and an SMTP
// server with implicit TLS on a free loopback port (Debian's python3-aiosmtpd) that
// accepts one login and saves what it receives: message n as <out>.<n>, its envelope
// (the sender, then each recipient, a line each) as <out>.<n>.envelope. A recipient
// whose address starts with "nobody@" is refused with 550.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "foundation/test/OutsideTool.h"

namespace testtools {

// Writes cert.pem and key.pem (an EC key) into `folder`.
inline ToolResult MakeLoopbackCertificate(const TempDir& folder) {
  return RunTool({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                  "-nodes", "-keyout", folder.File("key.pem"), "-out", folder.File("cert.pem"), "-days", "2", "-subj",
                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
}

// A free loopback port that nothing listens on.
inline uint16_t ClosedLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

inline constexpr const char* kLoopbackSmtpServerScript = R"(
import socket, ssl, sys, time
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword
cert, key, out, user, pwd = sys.argv[1:6]
count = [0]
class Handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith('nobody@'):
            return '550 5.1.1 no such mailbox'
        envelope.rcpt_tos.append(address)
        return '250 OK'
    async def handle_DATA(self, server, session, envelope):
        count[0] += 1
        open('%s.%d' % (out, count[0]), 'wb').write(envelope.original_content)
        open('%s.%d.envelope' % (out, count[0]), 'w').write(
            envelope.mail_from + '\n' + '\n'.join(envelope.rcpt_tos) + '\n')
        return '250 OK'
def authenticate(server, session, envelope, mechanism, data):
    return AuthResult(success=isinstance(data, LoginPassword) and data.login == user.encode()
                      and data.password == pwd.encode(), handled=False)
context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)
s = socket.socket()
s.bind(('127.0.0.1', 0))
port = s.getsockname()[1]
s.close()
Controller(Handler(), hostname='127.0.0.1', port=port, ssl_context=context, authenticator=authenticate,
           auth_required=True, auth_require_tls=False).start()
print('ready', port, flush=True)
while True:
    time.sleep(3600)
)";

class LoopbackSmtpServer {
 public:
  // Starts the server with the certificate `certs` holds (MakeLoopbackCertificate);
  // port() is 0 when it did not start.
  LoopbackSmtpServer(const TempDir& certs, const std::string& out, const std::string& login,
                     const std::string& password)
      : tool_(std::make_unique<RunningTool>(std::vector<std::string>{
            kPython, "-c", kLoopbackSmtpServerScript, certs.File("cert.pem"), certs.File("key.pem"), out, login,
            password})) {
    std::istringstream ready(tool_->ReadLine());
    std::string word;
    ready >> word >> port_;
    if (word != "ready") port_ = 0;
  }

  uint16_t port() const { return port_; }

 private:
  std::unique_ptr<RunningTool> tool_;
  uint16_t port_ = 0;
};

}  // namespace testtools
