/*
 * Sends one mail with attachments over SMTP inside TLS, and loads its settings from a key=value
 * file. SendMail checks the addresses, connects by TCP and runs the TLS handshake through a custom
 * BIO on that connection. SmtpSession then carries the dialogue, and the Build methods supply the
 * text in the order the server must receive it. ReportStatus and Fail pass progress to the
 * callback and share status_. SendMail returns -1 for a failure before the dialogue, 0 for one
 * during it and 1 once the mail is accepted.
 */
#include "foundation/SmtpClient.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>

#include "platform/FileAccess.h"
#include "platform/Paths.h"
#include "platform/TcpConnection.h"

namespace {

// Bounds what ReadReply buffers while it waits for a reply's last line, so a server that never
// ends its reply cannot fill the memory.
constexpr size_t kMaxReplyBytes = 65536;
// A multiple of 4, so each full line holds whole base64 groups.
constexpr size_t kBase64LineLength = 256;

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The file name of a path: the text after its last slash or backslash.
std::string FileNameOf(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Takes the oldest error from the calling thread's OpenSSL queue. SendMail empties that queue at
// its start, so an error left by earlier work is not reported as its own.
std::string SslErrorText() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "no further detail";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof(buf));
  return buf;
}

// ---- TLS over our own TCP connection ---------------------------------------------

int BioWrite(BIO* bio, const char* data, int length) {
  // The retry flags are cleared and not set again, so OpenSSL treats a failed or timed-out
  // transfer as final and does not ask for another try.
  BIO_clear_retry_flags(bio);
  auto* connection = static_cast<platform::TcpConnection*>(BIO_get_data(bio));
  const long n = connection->Send(data, static_cast<size_t>(length));
  return n < 0 ? -1 : static_cast<int>(n);
}

int BioRead(BIO* bio, char* data, int length) {
  BIO_clear_retry_flags(bio);
  auto* connection = static_cast<platform::TcpConnection*>(BIO_get_data(bio));
  const long n = connection->Receive(data, static_cast<size_t>(length));
  return n < 0 ? -1 : static_cast<int>(n);
}

// OpenSSL flushes the BIO during the handshake and needs 1 as the answer. Other control commands
// are answered with 0, meaning not supported.
long BioCtrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
  // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

// A BIO that reads and writes through a platform::TcpConnection (time limits, no
// SIGPIPE). Made once; lives for the process.
BIO_METHOD* TcpBioMethod() {
  // A static local is initialised once even when several threads arrive together. A null from a
  // failed creation is kept as well, so SendMail tests for it.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kavrel tcp");
    if (m) {
      BIO_meth_set_write(m, BioWrite);
      BIO_meth_set_read(m, BioRead);
      BIO_meth_set_ctrl(m, BioCtrl);
      BIO_meth_set_create(m, BioCreate);
    }
    return m;
  }();
  return method;
}

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

// One TLS session's SMTP dialogue.
class SmtpSession {
 public:
  // The session borrows the SSL object; SendMail owns it and must keep it alive for longer.
  explicit SmtpSession(SSL* ssl) : ssl_(ssl) {}

  bool Send(const std::string& text) {
    // The loop goes on after a partial write. An empty text succeeds without calling OpenSSL.
    size_t done = 0;
    while (done < text.size()) {
      size_t n = 0;
      if (SSL_write_ex(ssl_, text.data() + done, text.size() - done, &n) != 1) return false;
      done += n;
    }
    return true;
  }

  // Reads one whole reply (all its lines); its code, or -1 when none arrived.
  int ReadReply(std::string* reply) {
    reply->clear();
    while (true) {
      // A reply ends with a line "NNN text" (a space or nothing after the code).
      size_t start = 0;
      // For "250-SIZE\r\n250 OK\r\n" the first line has a dash after its code and is passed over;
      // the second has a space, ends the reply and gives 250. Lines are cut at '\n', so a bare
      // code still carries its '\r' here.
      for (size_t end; (end = buffer_.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = buffer_.substr(start, end - start);
        if (line.size() >= 3 && (line.size() == 3 || line[3] == ' ' || line[3] == '\r')) {
          *reply = buffer_.substr(0, end + 1);
          // Bytes after the reply stay in buffer_ for the next call.
          buffer_.erase(0, end + 1);
          const std::string code = line.substr(0, 3);
          // Three checked digits cannot make stoi throw. A malformed code returns -1, which
          // SendMail handles like a lost connection.
          if (code.find_first_not_of("0123456789") != std::string::npos) return -1;
          return std::stoi(code);
        }
      }
      if (buffer_.size() > kMaxReplyBytes) return -1;
      char chunk[4096];
      size_t n = 0;
      if (SSL_read_ex(ssl_, chunk, sizeof(chunk), &n) != 1) return -1;
      buffer_.append(chunk, n);
    }
  }

 private:
  SSL* ssl_;
  std::string buffer_;
};

// Mail dates use English names whatever the locale, so they are not taken from the C library's
// formatting.
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// ---- Pieces of the message ---------------------------------------------------------

std::string Base64Encode(const uint8_t* bytes, size_t count) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((count + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    // Three bytes form one 24-bit number that is cut into four 6-bit indexes. "Man" is 0x4D616E,
    // which gives 19, 22, 5 and 46, or "TWFu".
    const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left over. Missing bits count as zero and '=' fills the group: "M"
  // becomes "TQ==" and "Ma" becomes "TWE=".
  if (i < count) {
    const uint32_t v = (bytes[i] << 16) | (i + 1 < count ? bytes[i + 1] << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < count ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Each line ends with CRLF, the last one too. A text of 300 characters gives lines of 256 and 44;
// one of exactly 256 is followed by an empty line, and an empty text gives just a CRLF. The base64
// alphabet has no dot, so no line can be taken for the lone dot that ends the mail.
std::string SplitBase64Lines(const std::string& text) {
  std::string out;
  out.reserve(text.size() + (text.size() / kBase64LineLength + 1) * 2);
  size_t at = 0;
  for (; at + kBase64LineLength <= text.size(); at += kBase64LineLength) {
    out.append(text, at, kBase64LineLength);
    out += "\r\n";
  }
  out.append(text, at, std::string::npos);
  out += "\r\n";
  return out;
}

std::string MailDate(std::time_t when) {
  std::tm t{};
  localtime_r(&when, &t);
  // tm_gmtoff is in seconds east of UTC. The sign is split off before the division into hours and
  // minutes: -12600 gives -210 minutes, magnitude 210, and prints "-0330".
  const long offset_minutes = t.tm_gmtoff / 60;
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%s, %02d %s %d %02d:%02d:%02d %c%02ld%02ld", kDays[t.tm_wday % 7], t.tm_mday,
                kMonths[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec,
                offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return buf;
}

bool ReadFileForMail(const std::string& path, std::string* encoded, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "open file failed:" + path;
    return false;
  }
  // The size is measured first and exactly that many bytes are read. A file that shrinks in
  // between fails the count below; one that grows is sent up to the measured size.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size < 0) {
    *error = " read file not complete.";
    return false;
  }
  std::string bytes;
  try {
    // resize may throw length_error as well as bad_alloc, so the wider type is caught.
    bytes.resize(static_cast<size_t>(size));
  } catch (const std::exception&) {
    *error = "file too large, memory not enough.";
    return false;
  }
  in.read(bytes.data(), size);
  if (in.gcount() != size) {
    *error = " read file not complete.";
    return false;
  }
  // Encoding needs about a third more memory than the file, in more than one copy, so it can fail
  // after the read has succeeded.
  try {
    *encoded = SplitBase64Lines(Base64Encode(bytes));
  } catch (const std::bad_alloc&) {
    *error = "file too large, memory not enough.";
    return false;
  }
  return true;
}

// OPENSSL_cleanse is used because an ordinary memset just before the memory is freed may be
// optimised away.
SmtpClient::~SmtpClient() { OPENSSL_cleanse(password_.data(), password_.size()); }

void SmtpClient::SetLogin(const std::string& name, const std::string& password) {
  login_ = name;
  // The old password is wiped before the assignment, which may free the old buffer with its
  // content still in it.
  OPENSSL_cleanse(password_.data(), password_.size());
  password_ = password;
}

void SmtpClient::ApplySettings(const MailSettings& s) {
  SetServer(s.server, s.port);
  SetLogin(s.login, s.password);
  ca_file_ = s.ca_file;
  timeout_ms_ = s.timeout_ms;
  // An empty mailbox keeps the recipients set earlier. The other settings are replaced even by
  // empty values.
  if (!s.mailbox.empty()) recipients_ = s.mailbox;
}

// Besides the mail headers this writes the opening boundary and the headers of the text part, so
// BuildTextPart's output must follow directly.
std::string SmtpClient::BuildHeaders() {
  std::string h;
  h += "Date: " + MailDate(std::time(nullptr)) + "\r\n";
  h += "Reply-To: " + sender_address_ + "\r\n";
  h += "Return-Path: " + sender_address_ + "\r\n";
  h += "To: " + recipients_ + "\r\n";
  // The sender name and the subject travel as base64, so a line break in them cannot start a new
  // header. SendMail therefore checks only the fields that go out as plain text.
  h += "From: =?UTF-8?B?" + Base64Encode(sender_name_) + "?= <" + sender_address_ + ">\r\n";
  h += "Subject: =?UTF-8?B?" + Base64Encode(subject_) + "?=\r\n";
  h += "MIME-Version: 1.0\r\n";
  h += "Content-type:multipart/mixed;boundary=" + boundary_ + "\r\n\r\n";
  h += "--" + boundary_ + "\r\n";
  h += "Content-Transfer-Encoding: base64\r\n";
  h += "Content-Type: text/plain; charset=\"UTF-8\"\r\n\r\n";
  headers_ = h;
  return h;
}

std::string SmtpClient::BuildRecipientLines() const {
  std::string lines;
  size_t start = 0;
  while (start <= recipients_.size()) {
    size_t comma = recipients_.find(',', start);
    if (comma == std::string::npos) comma = recipients_.size();
    const std::string piece = Trim(recipients_.substr(start, comma - start));
    // Pieces of three characters or fewer are dropped, which also covers a trailing comma or a
    // blank entry. From "one, four," only "RCPT TO:<four>" remains.
    if (piece.size() > 3) lines += "RCPT TO:<" + piece + ">\r\n";
    start = comma + 1;
  }
  return lines;
}

std::string SmtpClient::BuildTextPart() const {
  // The "From:" line here belongs to the visible text and is encoded along with the body, so the
  // body may hold any characters.
  return SplitBase64Lines(Base64Encode("From: " + sender_address_ + "\n\n" + body_));
}

std::string SmtpClient::BuildAttachmentPart(const std::string& path) const {
  // Only the file name is sent, so the recipient does not see the sender's folders.
  const std::string name = FileNameOf(path);
  return "Content-Type: application/octet-stream;name=" + name +
         "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=" + name +
         "\r\n\r\n";
}

void SmtpClient::ReportStatus(int code, const std::string& text) {
  // The text is stored before the callback runs, because the callback gets a pointer into status_
  // and Fail later appends to the same string. The pointer holds only until the next report.
  status_ = text;
  if (callback_) callback_(code, status_.c_str(), user_data_);
}

int SmtpClient::Fail(int result) {
  // status_ still names the step last reported, so the callback learns which step failed. The
  // result is handed back so that callers can report and return in one statement.
  status_ += " Fail";
  if (callback_) callback_(kProgressFailed, status_.c_str(), user_data_);
  return result;
}

// ---- The exchange -------------------------------------------------------------------

int SmtpClient::CheckConnection(const std::string& host) {
  // Tests only whether a TCP connection to the given host on port_ succeeds; TLS and the login are
  // not tried. Gives 0 on success, otherwise the connection's error number, or -1 when there is
  // none.
  platform::TcpConnection connection;
  int error = 0;
  const auto result = connection.Connect(host, port_, timeout_ms_, &error);
  if (result == platform::TcpConnection::ConnectResult::kConnected) return 0;
  ReportStatus(kProgressUnreachable, "Connection Failed");
  return error != 0 ? error : -1;
}

int SmtpClient::SendMail() {
  send_log_.clear();
  ERR_clear_error();
  ReportStatus(kProgressStep, "Init socket ");
  // What goes into the dialogue as text must not hold a line break.
  if (HasLineBreak(sender_address_) || HasLineBreak(recipients_) || HasLineBreak(boundary_)) {
    Log("address holds a line break: refused.\n");
    return Fail(-1);
  }
  // The recipients are worked out before connecting, so a mail without a usable one fails without
  // any network traffic.
  const std::string rcpt_lines = BuildRecipientLines();
  if (rcpt_lines.empty()) {
    Log("no recipient.\n");
    return Fail(-1);
  }
  if (host_.empty()) {
    Log("no mail server configured.\n");
    return Fail(-1);
  }

  ReportStatus(kProgressStep, "Init SSL ");
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx || TcpBioMethod() == nullptr) {
    Log("SSL Error: " + SslErrorText() + "\n");
    return Fail(-1);
  }
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  // With this mode the handshake itself fails when the server's certificate does not lead to a
  // trusted one.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  // Without a ca_file_ OpenSSL's default certificate locations are used; with one, only that file
  // is loaded.
  const bool trust_loaded = ca_file_.empty() ? SSL_CTX_set_default_verify_paths(ctx.get()) == 1
                                             : SSL_CTX_load_verify_locations(ctx.get(), ca_file_.c_str(), nullptr) == 1;
  if (!trust_loaded) {
    Log("cannot load trusted certificates " + ca_file_ + ": " + SslErrorText() + "\n");
    return Fail(-1);
  }

  ReportStatus(kProgressStep, "Connect to smtp server ");
  Log("Begin tcp socket...\n");
  // Declared before ssl so that it is destroyed after it: the BIO inside ssl keeps a plain pointer
  // to this object.
  platform::TcpConnection connection;
  connection.SetIoTimeout(timeout_ms_);
  int error = 0;
  const auto connected = connection.Connect(host_, port_, timeout_ms_, &error);
  if (connected == platform::TcpConnection::ConnectResult::kResolveFailed) {
    Log("get host of " + host_ + " fail\n");
    return Fail(-1);
  }
  if (connected == platform::TcpConnection::ConnectResult::kConnectFailed) {
    Log("socket connect fail:" + std::to_string(error) + "\n");
    return Fail(-1);
  }

  Log("Begin SSL negotiation \n");
  ReportStatus(kProgressStep, "Connect with SSL ");
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
  BIO* bio = ssl ? BIO_new(TcpBioMethod()) : nullptr;
  if (!ssl || !bio) {
    Log("SSL_new fail.\n");
    Log("SSL Error: " + SslErrorText() + "\n");
    return Fail(-1);
  }
  BIO_set_data(bio, &connection);
  // From here ssl owns the BIO and frees it. The same BIO serves both directions and counts as one
  // reference.
  SSL_set_bio(ssl.get(), bio, bio);
  bool names_set;
  // Server name indication carries host names only, so a literal address is just compared with the
  // addresses in the certificate. For a name, the first call tells the server which certificate is
  // wanted and the second makes verification compare the name. Without that comparison a trusted
  // certificate issued for another host would pass.
  if (platform::IsIpAddressLiteral(host_)) {
    names_set = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host_.c_str()) == 1;
  } else {
    names_set = SSL_set_tlsext_host_name(ssl.get(), host_.c_str()) == 1 && SSL_set1_host(ssl.get(), host_.c_str()) == 1;
  }
  if (!names_set || SSL_connect(ssl.get()) != 1) {
    Log("SSL_connect fail.\n");
    std::string detail = SslErrorText();
    const long verify = SSL_get_verify_result(ssl.get());
    // The error queue often says only that verification failed; the verify result adds the reason,
    // such as an expired certificate.
    if (verify != X509_V_OK) detail += " (certificate: " + std::string(X509_verify_cert_error_string(verify)) + ")";
    Log("SSL Error: " + detail + "\n");
    connection.Shutdown();
    return Fail(-1);
  }

  // From here on every failure ends with a TLS shutdown and the socket closed.
  SmtpSession session(ssl.get());
  // The TLS close is sent only while the session is sound.
  auto finish = [&](int result, bool sound = true) {
    // OpenSSL forbids SSL_shutdown after a fatal error on the connection, so io_failed passes
    // false for `sound`.
    if (sound) SSL_shutdown(ssl.get());
    connection.Shutdown();
    return result;
  };
  auto io_failed = [&]() {
    Log("SSL Error: " + SslErrorText() + "\n");
    return finish(Fail(0), false);
  };
  std::string reply;
  // Sends `command` (when not empty) and reads a reply whose code must be `want`
  // (or `also`). A refusal is logged with the server's text.
  auto step = [&](const std::string& command, const char* what, int want, int also = -1) {
    // An empty command only reads, which the greeting needs because the server speaks first.
    if (!command.empty() && !session.Send(command)) return -2;
    const int code = session.ReadReply(&reply);
    if (code < 0) return -2;
    if (code != want && code != also) {
      Log(std::string(what) + " refused: " + Trim(reply) + "\n");
      return -1;
    }
    return 0;
  };
  // -2: the connection failed; -1: the server refused.
  auto handle = [&](int outcome) { return outcome == -2 ? io_failed() : finish(Fail(0)); };

  Log("Begin SSL data exchange\n");
  ReportStatus(kProgressStep, "Data exchange ");
  Log(" Shake hands\n");
  if (int r = step("", "greeting", 220); r != 0) return handle(r);
  if (int r = step("EHLO localhost\r\n", "EHLO", 250); r != 0) return handle(r);
  // AUTH LOGIN asks twice with code 334, first for the name and then for the password, both in
  // base64. Code 235 confirms the login.
  if (int r = step("AUTH LOGIN\r\n", "AUTH LOGIN", 334); r != 0) return handle(r);
  if (int r = step(Base64Encode(login_) + "\r\n", "login name", 334); r != 0) return handle(r);
  {
    // Kept in a named string so that it can be wiped after the step and before a refusal returns.
    std::string secret = Base64Encode(password_) + "\r\n";
    const int r = step(secret, "login", 235);
    OPENSSL_cleanse(secret.data(), secret.size());
    if (r != 0) return handle(r);
  }
  if (int r = step("MAIL FROM:<" + sender_address_ + ">\r\n", "sender", 250); r != 0) return handle(r);
  // One command and one reply at a time: the server has not offered pipelining.
  for (size_t start = 0; start < rcpt_lines.size();) {
    // BuildRecipientLines ends each line with CRLF, so the search finds one and the slice includes
    // it.
    const size_t end = rcpt_lines.find("\r\n", start) + 2;
    // Code 251 means that the server will forward the mail, which counts as accepted. One refused
    // recipient ends the whole mail.
    if (int r = step(rcpt_lines.substr(start, end - start), "recipient", 250, 251); r != 0) return handle(r);
    start = end;
  }
  Log(" Send body.\n");
  if (int r = step("DATA\r\n", "DATA", 354); r != 0) return handle(r);
  // After the 354 the server stays silent until the closing dot, so these parts are sent without
  // reading replies.
  if (!session.Send(BuildHeaders()) || !session.Send(BuildTextPart())) return io_failed();
  Log(" Send attached files.\n");

  std::string attached = "attached:";
  for (const std::string& path : attachments_) {
    Log("attach file:" + path);
    std::string encoded, read_error;
    // The name check and the file read both come before the boundary is sent, so a skipped file
    // leaves no half-written part. The mail goes on without it.
    if (HasLineBreak(FileNameOf(path))) {
      Log(" failed.\n");
      Log("file name holds a line break: skipped.\n");
      continue;
    }
    if (!ReadFileForMail(path, &encoded, &read_error)) {
      Log(" failed.\n");
      Log(read_error + "\n");
      continue;
    }
    Log(" succeed.\n");
    if (!session.Send("--" + boundary_ + "\r\n" + BuildAttachmentPart(path)) || !session.Send(encoded)) {
      return io_failed();
    }
    // Only files that were sent are listed, so the report below shows the caller which ones were
    // skipped.
    attached += path + ";";
  }
  ReportStatus(kProgressFiles, attached);

  // The boundary with two more dashes closes the last part, and the line holding a single dot ends
  // DATA. Only the 250 that follows means that the server has taken the mail.
  if (int r = step("--" + boundary_ + "--\r\n" + "\r\n.\r\n", "message", 250); r != 0) return handle(r);
  ReportStatus(kProgressEnding, "Quit ");
  // The mail is accepted; a lost QUIT reply changes nothing.
  if (step("QUIT\r\n", "QUIT", 221) != 0) Log("QUIT not answered.\n");
  return finish(1);
}

// ---- Settings -------------------------------------------------------------------------

std::string DefaultMailSettingsPath() { return platform::DataDir() + "mail.conf"; }

// Reads the settings into a copy and stores it only when every line was accepted, so a failed load
// leaves *out unchanged. A key that is missing from the file keeps the value *out had on entry,
// and a repeated key takes its last value.
MailSettingsResult LoadMailSettings(const std::string& path, MailSettings* out, std::string* error) {
  auto fail = [error](MailSettingsResult r, const std::string& text) {
    if (error) *error = text;
    return r;
  };
  // Tested first so that an absent file is reported as kMissing and not as a permission problem.
  if (!platform::FileExists(path)) return fail(MailSettingsResult::kMissing, path + " is missing");
  std::string why;
  if (!platform::IsOwnerOnlyFile(path, &why)) {
    return fail(MailSettingsResult::kNotPrivate, path + " " + why + "; it must be readable by its owner only");
  }
  std::ifstream in(path);
  if (!in) return fail(MailSettingsResult::kMissing, path + " cannot be opened");
  MailSettings s = *out;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string text = Trim(line);
    // '#' starts a comment only at the beginning of a line; later in the line it is part of the
    // value.
    if (text.empty() || text[0] == '#') continue;
    // The line is split at the first '=', so "password=a=b" gives the value "a=b". Spaces around
    // the key and the value are lost.
    const size_t eq = text.find('=');
    const std::string where = path + " line " + std::to_string(number);
    if (eq == std::string::npos) return fail(MailSettingsResult::kInvalid, where + ": no '='");
    const std::string key = Trim(text.substr(0, eq));
    const std::string value = Trim(text.substr(eq + 1));
    auto number_of = [&](uint64_t max, uint64_t* v) {
      // Ten digits at most keep stoull within range. Signs, an empty value and 0 are refused,
      // while leading zeros pass: "0025" reads as 25.
      if (value.empty() || value.size() > 10 || value.find_first_not_of("0123456789") != std::string::npos) return false;
      *v = std::stoull(value);
      return *v > 0 && *v <= max;
    };
    uint64_t n = 0;
    if (key == "server") {
      s.server = value;
    } else if (key == "port") {
      if (!number_of(65535, &n)) return fail(MailSettingsResult::kInvalid, where + ": bad port");
      s.port = static_cast<uint16_t>(n);
    } else if (key == "login") {
      s.login = value;
    } else if (key == "password") {
      s.password = value;
    } else if (key == "mailbox") {
      s.mailbox = value;
    } else if (key == "ca_file") {
      s.ca_file = value;
    } else if (key == "timeout_ms") {
      if (!number_of(3600000, &n)) return fail(MailSettingsResult::kInvalid, where + ": bad timeout_ms");
      s.timeout_ms = static_cast<uint32_t>(n);
    } else {
      // A misspelt key fails the load, so it cannot silently leave a default in force.
      return fail(MailSettingsResult::kInvalid, where + ": unknown key " + key);
    }
  }
  OPENSSL_cleanse(line.data(), line.size());
  *out = s;
  return MailSettingsResult::kLoaded;
}
