/*
 * Tests the mail client at two levels. The server tests send over TLS to a loopback mail server
 * and let Python's email package take the stored message apart, so the client's encoding is judged
 * by a separate reader; progress calls, the send log and the envelope are checked beside it. The
 * failure tests stop the delivery at one stage after another and expect the matching result and
 * last progress call. The remaining tests check the text pieces and the settings file without a
 * network. A server test calls StartServer before Configure, which copies the port into the
 * client.
 */
#include "foundation/SmtpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/test/LoopbackSmtpServer.h"
#include "foundation/test/OutsideTool.h"

namespace foundation_smtp_client_test {
namespace {

using testtools::ReadBytes;
using testtools::RunPython;
using testtools::TempDir;
using testtools::WriteBytes;

constexpr const char* kLogin = "reporter";
// Also searched for in the send log, where it must not appear.
constexpr const char* kPassword = "s3cret-Pass";

// Parses a received message with Python's email package and describes it; the
// attachments are compared with the files named by name=path arguments.
constexpr const char* kParse = R"(
import email, email.policy, email.utils, sys
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
files = dict(a.split('=', 1) for a in sys.argv[2:])
sender = msg['From'].addresses[0]
print('subject', msg['Subject'])
print('from', sender.display_name, '|', sender.addr_spec)
print('to', msg['To'])
print('offset', int(email.utils.parsedate_to_datetime(msg['Date']).utcoffset().total_seconds()))
print('multipart', msg.get_content_type(), msg.get_param('boundary'))
for part in msg.iter_parts():
    name = part.get_filename()
    if name is None:
        print('text', repr(part.get_content()))
    else:
        same = part.get_payload(decode=True) == open(files[name], 'rb').read()
        print('attachment', name, 'same' if same else 'differs')
print('defects', len(msg.defects))
)";

// Collects the progress calls in order. Record is static to fit the plain callback type and gets
// its object back through self; the text is copied, so it need only be valid during the call.
struct Progress {
  std::vector<std::pair<int, std::string>> calls;
  static void Record(int code, const char* text, void* self) {
    static_cast<Progress*>(self)->calls.emplace_back(code, text);
  }
};

class MailServerTest : public ::testing::Test {
 protected:
  // One certificate serves the whole suite; making it runs an outside program, so it is not
  // repeated for each test.
  static void SetUpTestSuite() {
    certs_ = new TempDir();
    auto r = testtools::MakeLoopbackCertificate(*certs_);
    ASSERT_EQ(r.status, 0) << r.output;
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }

  // Separate from SetUp because the tests for a closed port, a silent server and refused addresses
  // run without this server.
  void StartServer() {
    // The path is a stem: the first message is stored as received.eml.1 and its envelope as
    // received.eml.1.envelope.
    server_ = std::make_unique<testtools::LoopbackSmtpServer>(*certs_, dir_.File("received.eml"), kLogin, kPassword);
    port_ = server_->port();
    ASSERT_NE(port_, 0) << "the test mail server did not start";
  }

  // A client set up for the test server, trusting its certificate.
  void Configure(SmtpClient& client) {
    // port_ is 0 until StartServer has run; tests without the server set another port after this
    // call.
    client.SetServer("127.0.0.1", port_);
    client.SetCaFile(certs_->File("cert.pem"));
    client.SetLogin(kLogin, kPassword);
    client.SetSenderAddress("tester@example.org");
    // The umlauts here and in the subject force the headers to be encoded, as plain ASCII would
    // not.
    client.SetSenderName("Prüfer Tester");
    // The blank entry and the "x" are not addresses: no RCPT command may be sent for them, though
    // the To header still shows the x.
    client.SetRecipients("support@example.net, ,x");
    client.SetSubject("Report ü");
    client.SetBody("Hello\nworld");
    client.SetBoundary(SmtpClient::kReportBoundary);
    client.SetTimeoutMs(10000);
    // The client keeps a pointer to progress_, a fixture member that outlives the clients local to
    // each test.
    client.SetProgressCallback(&Progress::Record, &progress_);
  }

  static TempDir* certs_;
  TempDir dir_;
  std::unique_ptr<testtools::LoopbackSmtpServer> server_;
  uint16_t port_ = 0;
  Progress progress_;
};

TempDir* MailServerTest::certs_ = nullptr;

// Sets TZ for one test so that the mail's zone is not UTC.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    // Copies the old value before setenv, which may make the pointer from getenv invalid. The
    // comma joins both assignments under the one if.
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", zone, 1);
    // Makes the C library take up the changed variable; the destructor needs the same call after
    // restoring it.
    tzset();
  }
  ~ScopedZone() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  // Tells a TZ that was unset from one that was empty, since the two have to be restored
  // differently.
  bool had_ = false;
};

TEST_F(MailServerTest, DeliversAMessageThatPythonParsesWithItsAttachments) {
  StartServer();
  // In TZ the sign is what must be added to reach UTC, so minus lies east. The parsed offset below
  // is 3 * 3600 + 30 * 60 = 12600 seconds.
  ScopedZone zone("KVT-3:30");  // 3 h 30 min east of UTC
  const std::string text_file = dir_.File("report.txt");
  // Mixed line endings, which must arrive as they are: an attachment is bytes, not text.
  WriteBytes(text_file, testtools::Bytes("line one\r\nline two\n"));
  std::vector<uint8_t> binary(1000);
  // A fixed seed gives the same bytes on every run.
  std::mt19937 rng(5);
  for (auto& b : binary) b = static_cast<uint8_t>(rng());
  const std::string binary_file = dir_.File("data.bin");
  WriteBytes(binary_file, binary);
  const std::string exact_file = dir_.File("exact.bin");  // 192 bytes: exactly one 256-character line
  // Base64 turns 3 bytes into 4 characters, so 192 bytes make 192 / 3 * 4 = 256. This is the edge
  // case of the line splitting.
  WriteBytes(exact_file, std::vector<uint8_t>(binary.begin(), binary.begin() + 192));
  const std::string missing = dir_.File("missing.log");

  SmtpClient client;
  Configure(client);
  // The missing file stands between good ones, so skipping it must not end the list.
  client.SetAttachments({text_file, missing, binary_file, exact_file});
  // A successful check reports no progress: the exact list of calls compared below holds only
  // those of SendMail.
  EXPECT_EQ(client.CheckConnection("127.0.0.1"), 0);
  ASSERT_EQ(client.SendMail(), 1) << client.SendLog();

  // Code 3 announces a step, 4 lists the files really attached, without the missing one, and 0
  // ends a successful delivery.
  const std::vector<std::pair<int, std::string>> expected = {
      {3, "Init socket "},     {3, "Init SSL "},      {3, "Connect to smtp server "},
      {3, "Connect with SSL "}, {3, "Data exchange "},
      {4, "attached:" + text_file + ";" + binary_file + ";" + exact_file + ";"},
      {0, "Quit "}};
  EXPECT_EQ(progress_.calls, expected);
  // A file that cannot be opened is noted in the log, and the mail still goes out.
  EXPECT_NE(client.SendLog().find("open file failed:" + missing), std::string::npos) << client.SendLog();
  EXPECT_EQ(client.SendLog().find(kPassword), std::string::npos);

  // Python sees only the bare file names in the message, so each is mapped to the path it came
  // from.
  auto parsed = RunPython(kParse, {dir_.File("received.eml.1"), "report.txt=" + text_file,
                                   "data.bin=" + binary_file, "exact.bin=" + exact_file});
  ASSERT_EQ(parsed.status, 0) << parsed.output;
  // The parsed text starts with a From line because the client puts the sender's address above the
  // body, besides the mail header.
  EXPECT_EQ(parsed.output,
            "subject Report ü\n"
            "from Prüfer Tester | tester@example.org\n"
            "to support@example.net, x\n"
            "offset 12600\n"
            "multipart multipart/mixed vn1ARD804D-B8Q3-99n5-8A68-DI18I7N74TT8iu\n"
            "text 'From: tester@example.org\\n\\nHello\\nworld'\n"
            "attachment report.txt same\n"
            "attachment data.bin same\n"
            "attachment exact.bin same\n"
            "defects 0\n");
  const auto envelope = ReadBytes(dir_.File("received.eml.1.envelope"));
  // The envelope holds the sender and the one real address, while the To header also carried the
  // x.
  EXPECT_EQ(std::string(envelope.begin(), envelope.end()), "tester@example.org\nsupport@example.net\n");
}

TEST_F(MailServerTest, RefusedLoginOrRecipientFailsAndSendsNothing) {
  StartServer();
  struct Case {
    const char* password;
    const char* recipients;
    const char* logged;
  };
  // In the second case the first recipient is fine and only the other is refused, yet the whole
  // mail must fail rather than reach some of them.
  for (const Case& c : {Case{"wrong-password", "support@example.net", "login refused: 535"},
                        Case{kPassword, "support@example.net, nobody@example.net", "recipient refused: 550"}}) {
    SCOPED_TRACE(c.logged);
    SmtpClient client;
    Configure(client);
    client.SetLogin(kLogin, c.password);
    client.SetRecipients(c.recipients);
    progress_.calls.clear();
    // Returns 0 for a refusal by the server during the exchange; failures before it, as in the
    // following tests, give -1.
    EXPECT_EQ(client.SendMail(), 0);
    // An assertion, because back() on an empty list would be undefined.
    ASSERT_FALSE(progress_.calls.empty());
    // Two blanks: the step's text ends with one and " Fail" is added to it.
    EXPECT_EQ(progress_.calls.back(), std::make_pair(1, std::string("Data exchange  Fail")));
    EXPECT_NE(client.SendLog().find(c.logged), std::string::npos) << client.SendLog();
    EXPECT_EQ(client.SendLog().find(c.password), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.File("received.eml.1")));
}

TEST_F(MailServerTest, UntrustedCertificateOrWrongHostFails) {
  StartServer();
  struct Case {
    const char* name;
    std::string host;
    std::string ca_file;
  };
  // With no CA file only the system store counts. In the second case the certificate is trusted,
  // so the failure comes from the host name alone.
  const std::vector<Case> cases = {
      {"self-signed, not in the system store", "127.0.0.1", ""},
      {"trusted, but issued for another name", "localhost", certs_->File("cert.pem")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpClient client;
    Configure(client);
    client.SetServer(c.host, port_);
    client.SetCaFile(c.ca_file);
    progress_.calls.clear();
    // The TCP connection succeeds here; it is the TLS handshake that ends the attempt, before
    // login or mail data are sent.
    EXPECT_EQ(client.SendMail(), -1);
    ASSERT_FALSE(progress_.calls.empty());
    EXPECT_EQ(progress_.calls.back(), std::make_pair(1, std::string("Connect with SSL  Fail")));
    EXPECT_NE(client.SendLog().find("SSL_connect fail."), std::string::npos) << client.SendLog();
    EXPECT_NE(client.SendLog().find("certificate"), std::string::npos) << client.SendLog();
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.File("received.eml.1")));
}

TEST_F(MailServerTest, ClosedPortFails) {
  SmtpClient client;
  Configure(client);
  client.SetServer("127.0.0.1", testtools::ClosedLoopbackPort());
  EXPECT_EQ(client.SendMail(), -1);
  EXPECT_EQ(progress_.calls.back(), std::make_pair(1, std::string("Connect to smtp server  Fail")));
  // The log carries the errno of the failed connect, so the expected number is built from
  // ECONNREFUSED.
  EXPECT_NE(client.SendLog().find("socket connect fail:" + std::to_string(ECONNREFUSED)), std::string::npos);
  progress_.calls.clear();
  // CheckConnection returns the errno itself, and a failure is reported with code 2 instead of the
  // 1 used by SendMail.
  EXPECT_EQ(client.CheckConnection("127.0.0.1"), ECONNREFUSED);
  EXPECT_EQ(progress_.calls, (std::vector<std::pair<int, std::string>>{{2, "Connection Failed"}}));
}

TEST_F(MailServerTest, SilentServerTimesOut) {
  // Accepts connections (the kernel completes them) but never says anything.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the zeroed address is 0, so the kernel picks a free one; getsockname then fetches
  // it.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  SmtpClient client;
  Configure(client);
  client.SetServer("127.0.0.1", ntohs(a.sin_port));
  // Far below the 10 seconds set by Configure: this test has to sit out the whole limit.
  client.SetTimeoutMs(200);
  EXPECT_EQ(client.SendMail(), -1);
  // Connecting works, so the wait that times out is the one for the server's part of the TLS
  // handshake.
  EXPECT_NE(client.SendLog().find("SSL_connect fail."), std::string::npos) << client.SendLog();
  close(fd);
}

TEST_F(MailServerTest, LineBreaksInAddressesAreRefusedBeforeConnecting) {
  for (const auto& [sender, recipients] : std::vector<std::pair<std::string, std::string>>{
           {"a@b.c\r\nRCPT TO:<x@y.z>", "support@example.net"}, {"a@b.c", "support@example.net\n.\r\n"}}) {
    SmtpClient client;
    Configure(client);
    // Nothing listens here, so a client that tried to connect would fail at "Connect to smtp
    // server". Failing at "Init socket" shows that the addresses were checked first.
    client.SetServer("127.0.0.1", testtools::ClosedLoopbackPort());
    client.SetSenderAddress(sender);
    client.SetRecipients(recipients);
    progress_.calls.clear();
    EXPECT_EQ(client.SendMail(), -1);
    EXPECT_EQ(progress_.calls.back(), std::make_pair(1, std::string("Init socket  Fail")));
    EXPECT_NE(client.SendLog().find("line break"), std::string::npos);
  }
}

TEST(SmtpMessage, Base64AndLineSplitting) {
  // The lengths cover no, one and two padding signs. The last pair has bytes above 127, which go
  // wrong if char is taken as signed: ff fe gives the six-bit groups 63, 63, 56, which are "//4".
  const std::map<std::string, std::string> vectors = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                      {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
  for (const auto& [plain, encoded] : vectors) EXPECT_EQ(Base64Encode(plain), encoded) << plain;

  EXPECT_EQ(SplitBase64Lines("abc"), "abc\r\n");
  // A text that fills its last line exactly is followed by an empty line; 600 characters split
  // into 256, 256 and 88 with no such extra.
  EXPECT_EQ(SplitBase64Lines(std::string(256, 'A')), std::string(256, 'A') + "\r\n\r\n");
  EXPECT_EQ(SplitBase64Lines(std::string(600, 'B')),
            std::string(256, 'B') + "\r\n" + std::string(256, 'B') + "\r\n" + std::string(88, 'B') + "\r\n");
}

TEST(SmtpMessage, PiecesAsTheServerSeesThem) {
  SmtpClient client;
  // Blanks round an entry are trimmed, and entries that are empty or just "x" get no RCPT line.
  client.SetRecipients(" one@example.net ,   , x,two@example.org");
  EXPECT_EQ(client.BuildRecipientLines(), "RCPT TO:<one@example.net>\r\nRCPT TO:<two@example.org>\r\n");
  client.SetRecipients("a@b.c, ,x");
  EXPECT_EQ(client.BuildRecipientLines(), "RCPT TO:<a@b.c>\r\n");

  // Both name fields take the last part of the path, so the sender's folders do not show in the
  // mail.
  EXPECT_EQ(client.BuildAttachmentPart("/var/log/kavrel/2019_05_01.log"),
            "Content-Type: application/octet-stream;name=2019_05_01.log\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=2019_05_01.log\r\n\r\n");

  client.SetSenderAddress("me@example.org");
  client.SetSenderName("Me");
  client.SetSubject("Hi");
  client.SetBody("hi");
  EXPECT_EQ(client.BuildTextPart(), Base64Encode("From: me@example.org\n\nhi") + "\r\n");
  // Headers and parts may be built more than once, so building must not add the From line to the
  // stored body again.
  EXPECT_EQ(client.BuildTextPart(), client.BuildTextPart()) << "building the text part changes nothing";

  ScopedZone zone("KVT+5");  // 5 h west of UTC
  // Time 0 is midnight UTC on 1 January 1970, five hours earlier on the local clock and therefore
  // still the day before.
  EXPECT_EQ(MailDate(0), "Wed, 31 Dec 1969 19:00:00 -0500");
  const std::string headers = client.BuildHeaders();
  EXPECT_EQ(headers.substr(0, 6), "Date: ");
  // The date is the current time, so the match begins at its zone. To keeps the recipient list as
  // it was set, unlike the RCPT lines, and the block ends with the head of the text part.
  EXPECT_NE(headers.find(" -0500\r\nReply-To: me@example.org\r\nReturn-Path: me@example.org\r\nTo: a@b.c, ,x\r\n"
                         "From: =?UTF-8?B?TWU=?= <me@example.org>\r\nSubject: =?UTF-8?B?SGk=?=\r\nMIME-Version: 1.0\r\n"
                         "Content-type:multipart/mixed;boundary=vn1ARD804D-B8Q3-99n5-8A68-DI18I7N74TT8iu\r\n\r\n"
                         "--vn1ARD804D-B8Q3-99n5-8A68-DI18I7N74TT8iu\r\nContent-Transfer-Encoding: base64\r\n"
                         "Content-Type: text/plain; charset=\"UTF-8\"\r\n\r\n"),
            std::string::npos)
      << headers;
}

TEST(MailSettings, ReadOnlyFromAnOwnerOnlyFile) {
  TempDir dir;
  const std::string path = dir.File("mail.conf");
  WriteBytes(path, testtools::Bytes("# report mail\nserver = smtp.example.net\nport=2465\nlogin = reports\n"
                                    "password = Zq9-secret\nmailbox = support@example.net\n"
                                    "ca_file = /etc/ssl/extra.pem\ntimeout_ms = 5000\n"));
  MailSettings s;
  std::string error;
  // Readable by group and others, which must be enough to refuse a file whose content is otherwise
  // valid.
  chmod(path.c_str(), 0644);
  EXPECT_EQ(LoadMailSettings(path, &s, &error), MailSettingsResult::kNotPrivate);
  EXPECT_NE(error.find("owner only"), std::string::npos) << error;
  EXPECT_EQ(s.password, "") << "a file others may read is not read at all";

  chmod(path.c_str(), 0600);
  ASSERT_EQ(LoadMailSettings(path, &s, &error), MailSettingsResult::kLoaded) << error;
  EXPECT_EQ(s.server, "smtp.example.net");
  EXPECT_EQ(s.port, 2465);
  EXPECT_EQ(s.login, "reports");
  EXPECT_EQ(s.password, "Zq9-secret");
  EXPECT_EQ(s.mailbox, "support@example.net");
  EXPECT_EQ(s.ca_file, "/etc/ssl/extra.pem");
  EXPECT_EQ(s.timeout_ms, 5000u);

  SmtpClient client;
  client.ApplySettings(s);
  // The mailbox setting becomes the recipient of the mail.
  EXPECT_EQ(client.BuildRecipientLines(), "RCPT TO:<support@example.net>\r\n");

  // A port above 65535, a negative one, an unknown key and a line without an equals sign: each
  // makes the whole file invalid.
  for (const char* bad : {"port = 70000\n", "port = -1\n", "colour = blue\n", "just text\n"}) {
    WriteBytes(path, testtools::Bytes(std::string("password = Zq9-secret\n") + bad));
    // Set again after every write, so that the result is decided by the content and not by the
    // mode.
    chmod(path.c_str(), 0600);
    EXPECT_EQ(LoadMailSettings(path, &s, &error), MailSettingsResult::kInvalid) << bad;
    // The valid password line precedes the bad one, so an error text that quoted the file too
    // freely would show it.
    EXPECT_EQ(error.find("Zq9-secret"), std::string::npos);
  }
  EXPECT_EQ(LoadMailSettings(dir.File("none.conf"), &s, &error), MailSettingsResult::kMissing);
  // A fresh object, since s still carries values from the files above.
  MailSettings defaults;
  EXPECT_EQ(defaults.port, 465);
  EXPECT_EQ(defaults.password, "");
}

}  // namespace
}  // namespace foundation_smtp_client_test
