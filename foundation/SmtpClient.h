// The report mailer: sends one MIME multipart/mixed message (a base64 text part and
// one base64 part per attached file) over SMTP with implicit TLS (TLS from the first
// byte, as on port 465) and AUTH LOGIN.
//
// The server certificate chain and host name are verified (system CA store, or the
// CA file of the settings), SNI is sent and TLS 1.2 or later is required. Every
// reply code is checked; a refused step ends the exchange as a failure. Every
// network step has a time limit, and the connection is closed on every path.
//
// The server, account, password and mailbox are not built in: they come from the
// mail settings file (LoadMailSettings), which must be readable by its owner only.
// The password is never logged or shown.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// Settings of the report mail.
struct MailSettings {
  std::string server;     // host name or address ("" until configured)
  uint16_t port = 465;
  std::string login;      // AUTH LOGIN user name
  std::string password;   // never logged
  std::string mailbox;    // where reports go (the recipients text)
  std::string ca_file;    // PEM file of trusted CAs; "" = the system store
  uint32_t timeout_ms = 30000;  // each network step
};

enum class MailSettingsResult { kLoaded, kMissing, kNotPrivate, kInvalid };

// Reads a settings file of "key = value" lines (keys: server, port, login,
// password, mailbox, ca_file, timeout_ms; '#' starts a comment line) over `out`.
// A file that others may read or write, or that another user owns, is refused
// (kNotPrivate) without being read. *error (when given) says why it failed; it
// never holds the password.
MailSettingsResult LoadMailSettings(const std::string& path, MailSettings* out, std::string* error = nullptr);

// The settings file's usual place: "mail.conf" in the data folder.
std::string DefaultMailSettingsPath();

class SmtpClient {
 public:
  // Progress codes given to the callback.
  static constexpr int kProgressEnding = 0;       // the mail was accepted; the exchange ends
  static constexpr int kProgressFailed = 1;       // a step failed (text ends with " Fail")
  static constexpr int kProgressUnreachable = 2;  // CheckConnection could not connect
  static constexpr int kProgressStep = 3;         // a step starts
  static constexpr int kProgressFiles = 4;        // the list of attached files
  using ProgressCallback = void (*)(int code, const char* text, void* user_data);

  // The boundary the suite's programs use.
  static constexpr const char* kReportBoundary = "vn1ARD804D-B8Q3-99n5-8A68-DI18I7N74TT8iu";

  SmtpClient() = default;
  ~SmtpClient();
  SmtpClient(const SmtpClient&) = delete;
  SmtpClient& operator=(const SmtpClient&) = delete;

  void SetSenderAddress(const std::string& address) { sender_address_ = address; }
  void SetSenderName(const std::string& name) { sender_name_ = name; }
  // Addresses separated by commas.
  void SetRecipients(const std::string& recipients) { recipients_ = recipients; }
  void SetLogin(const std::string& name, const std::string& password);
  void SetSubject(const std::string& subject) { subject_ = subject; }
  void SetBody(const std::string& body) { body_ = body; }
  void SetBoundary(const std::string& boundary) { boundary_ = boundary; }
  void SetAttachments(const std::vector<std::string>& paths) { attachments_ = paths; }
  void SetServer(const std::string& host, uint16_t port) {
    host_ = host;
    port_ = port;
  }
  void SetCaFile(const std::string& path) { ca_file_ = path; }
  void SetTimeoutMs(uint32_t ms) { timeout_ms_ = ms; }
  void SetProgressCallback(ProgressCallback callback, void* user_data) {
    callback_ = callback;
    user_data_ = user_data;
  }
  // Server, port, account, CA file and time limit from the settings; the mailbox
  // becomes the recipients text when it is set.
  void ApplySettings(const MailSettings& settings);

  // 0 when a TCP connection to `host` on the configured port (465 unless set) can be
  // made within the time limit; else the system's error number (or the resolver's
  // code), with status "Connection Failed" and callback code 2.
  int CheckConnection(const std::string& host);

  // The whole exchange. 1 when the server accepted the mail; -1 when it failed
  // before TLS stood, 0 when it failed later (callback code 1 in both cases).
  int SendMail();

  // The pieces of the message.
  std::string BuildHeaders();
  std::string BuildRecipientLines() const;
  std::string BuildTextPart() const;
  std::string BuildAttachmentPart(const std::string& path) const;
  void ReportStatus(int code, const std::string& text);

  const std::string& SendLog() const { return send_log_; }
  const std::string& StatusText() const { return status_; }

 private:
  int Fail(int result);
  void Log(const std::string& text) { send_log_ += text; }

  std::string sender_address_;
  std::string sender_name_;
  std::string recipients_;
  std::string login_;
  std::string password_;
  std::string subject_;
  std::string headers_;
  std::string body_;
  std::string boundary_ = kReportBoundary;
  std::vector<std::string> attachments_;
  std::string send_log_;
  std::string status_;
  std::string host_;
  uint16_t port_ = 465;
  std::string ca_file_;
  uint32_t timeout_ms_ = 30000;
  ProgressCallback callback_ = nullptr;
  void* user_data_ = nullptr;
};

// Reads the file at `path` whole, base64-encoded and split into lines. On failure
// *error is "open file failed:" and the path, "file too large, memory not enough."
// or " read file not complete.".
bool ReadFileForMail(const std::string& path, std::string* encoded, std::string* error);

// Standard base64 with "=" padding.
std::string Base64Encode(const uint8_t* bytes, size_t count);
inline std::string Base64Encode(const std::string& text) {
  return Base64Encode(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Lines of 256 characters, each followed by CR LF, then the rest (possibly empty)
// as a last line, also followed by CR LF.
std::string SplitBase64Lines(const std::string& text);

// The Date header's value for `when`: "Sun, 13 Dec 2026 18:46:40 +0100", in English
// whatever the locale, with the real offset of the local zone.
std::string MailDate(std::time_t when);
