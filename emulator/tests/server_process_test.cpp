// The emulator as a program: its ready line, its certificates, its signals and
// its command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>

#include "demo_data.h"
#include "emulator_server.h"
#include "test_support.h"

namespace emu_test {
namespace {

// The emulator listens on port 0, so each address in the ready line has to carry the port it
// actually got.
TEST(ServerProcess, ReadyLineNamesEveryAddressAndTheDemoUser) {
  EmulatorProcess emu;
  // On failure the raw line shows what the emulator printed when it was not valid JSON or had no
  // newline.
  ASSERT_TRUE(emu.ready()) << emu.raw_ready_line();
  const auto& info = emu.info();
  const std::string port = std::to_string(emu.port());
  ASSERT_GT(emu.port(), 0);
  EXPECT_EQ(info.at("api_host"), "https://localhost:" + port);
  EXPECT_EQ(info.at("web_host"), "https://localhost:" + port);
  EXPECT_EQ(info.at("site_domain"), "zornet.localhost:" + port);
  EXPECT_FALSE(info.at("site_address").get<std::string>().empty());
  EXPECT_EQ(info.at("ca_file"), emu.state_dir() + "/ca.pem");
  EXPECT_EQ(info.at("demo_login"), "demo");
  EXPECT_EQ(info.at("demo_password"), "demo-password");
  EXPECT_FALSE(info.at("demo_token").get<std::string>().empty());
  // The demo credentials really sign in.
  Request sign_in{.method = "POST", .ca_file = emu.ca_file()};
  // The form fields are taken from the ready line, so this sign-in uses exactly the credentials
  // the emulator announced.
  sign_in.multipart = Pairs{{"login", info.at("demo_login")},
                            {"pass", info.at("demo_password")},
                            {"device_type", "windows"}};
  const auto answer = Https(emu.api() + "/api2/auth/", sign_in).Json();
  EXPECT_EQ(answer.value("token", ""), info.at("demo_token"));
}

TEST(ServerProcess, TwoEmulatorsPickDifferentFreePorts) {
  EmulatorProcess a, b;
  ASSERT_TRUE(a.ready() && b.ready());
  EXPECT_NE(a.port(), b.port());
}

TEST(ServerProcess, CertificateIsTrustedThroughTheCaFileForEveryHostName) {
  EmulatorProcess emu;
  ASSERT_TRUE(emu.ready());
  const std::string port = std::to_string(emu.port());
  // The list covers the plain name, the IP address and two media host names; each of them must
  // verify against the emulator's own CA.
  for (const std::string& base : std::vector<std::string>{
           "https://localhost:" + port, "https://127.0.0.1:" + port,
           "https://n3.zornet.localhost:" + port, "https://n12.zornet.localhost:" + port}) {
    const auto r = Https(base + "/support/add", {.ca_file = emu.ca_file()});
    EXPECT_EQ(r.curl_code, 0) << base;
    EXPECT_EQ(r.status, 200) << base;
  }
}

TEST(ServerProcess, CertificateIsRefusedWithoutTheCaFile) {
  EmulatorProcess emu;
  ASSERT_TRUE(emu.ready());
  const auto r = Https(emu.api() + "/support/add");
  // Without a CA file curl checks the certificate against the system store only, where the
  // emulator's CA is absent.
  EXPECT_EQ(r.curl_code, 60);  // CURLE_PEER_FAILED_VERIFICATION
}

TEST(ServerProcess, CertificateDoesNotCoverOtherNames) {
  EmulatorProcess emu;
  ASSERT_TRUE(emu.ready());
  // A deeper name is not matched by the one-label wildcard.
  const auto r = Https("https://a.n3.zornet.localhost:" + std::to_string(emu.port()) + "/",
                       {.ca_file = emu.ca_file()});
  EXPECT_EQ(r.curl_code, 60);
}

TEST(ServerProcess, KeyFileIsReadableByTheOwnerOnly) {
  EmulatorProcess emu;
  ASSERT_TRUE(emu.ready());
  struct stat st {};
  ASSERT_EQ(::stat((emu.state_dir() + "/server-key.pem").c_str(), &st), 0);
  // Masking with 0777 keeps only the permission bits; 0600 is read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((emu.state_dir() + "/ca.pem").c_str(), &st), 0);
  EXPECT_NE(ReadFile(emu.state_dir() + "/ca.pem").find("BEGIN CERTIFICATE"), std::string::npos);
  // The CA's private key never leaves the process.
  EXPECT_EQ(ReadFile(emu.state_dir() + "/ca.pem").find("PRIVATE KEY"), std::string::npos);
}

TEST(ServerProcess, SigtermAndSigintEndItWithStatusZero) {
  // Each signal gets a fresh emulator, because StopWith ends the process it is sent to.
  for (int signal_number : {SIGTERM, SIGINT}) {
    EmulatorProcess emu;
    ASSERT_TRUE(emu.ready());
    EXPECT_EQ(emu.StopWith(signal_number), 0) << signal_number;
  }
}

TEST(ServerProcess, SigtermEndsItWhileARequestWaitsOnAControlDelay) {
  EmulatorProcess emu;
  ASSERT_TRUE(emu.ready());
  // The rule holds back the head of /support/add for 60 s, and the 200 ms sleep lets the request
  // reach the server first. StopWith waits at most 10 s, so a status of 0 shows that shutdown did
  // not wait out the delay.
  Control(emu, "POST", "/_control/rules", {{"path", "/support/add"}, {"head_delay_ms", 60000}});
  std::thread slow([&] { Https(emu.api() + "/support/add", {.ca_file = emu.ca_file()}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(emu.StopWith(SIGTERM), 0);
  // The thread is joined before `emu` goes out of scope, because its lambda captures `emu` by
  // reference.
  slow.join();
}

TEST(ServerProcess, UsageErrorsEndWithStatusTwo) {
  TempDir dir;
  // Each call is one separate usage error: a missing state folder, an unparsable listen address,
  // an unknown flag and a missing data file. --help alone exits with 0.
  EXPECT_EQ(RunEmulatorToEnd({"--listen", "127.0.0.1:0"}), 2);  // no state folder
  EXPECT_EQ(RunEmulatorToEnd({"--state-dir", dir.path(), "--listen", "nonsense"}), 2);
  EXPECT_EQ(RunEmulatorToEnd({"--state-dir", dir.path(), "--bogus"}), 2);
  EXPECT_EQ(RunEmulatorToEnd({"--state-dir", dir.path(), "--data", dir.path() + "/missing.json"}),
            2);
  EXPECT_EQ(RunEmulatorToEnd({"--help"}), 0);
}

TEST(ServerProcess, LoadsADataSetFile) {
  TempDir dir;
  const std::string file = dir.path() + "/data.json";
  std::ofstream(file) << R"({"demo_user": "dj", "min_version": 5,
    "users": [{"login": "dj", "password": "pw", "token": "tok1", "uid": 77, "format": "320",
               "playlists": [{"id": "p1", "category": "own"}]}],
    "playlists": [{"id": "p1", "name": "Только мы", "owner": "dj", "tracks": ["t1"]}],
    "tracks": [{"id": "t1", "title": "One", "artist": "A", "post": "Mix", "srv": "4",
                "adddate": "2024-01-02 03:04:05", "file_format": "FLAC", "seconds": 2}]})";
  // The data set names dj as the demo user, sets min_version to 5 and gives its only track 2
  // seconds.
  EmulatorProcess emu({"--data", file});
  ASSERT_TRUE(emu.ready());
  EXPECT_EQ(emu.info().at("demo_login"), "dj");
  EXPECT_EQ(emu.token(), "tok1");
  const Request tls{.ca_file = emu.ca_file()};
  // Version 4 is below the data set's min_version of 5, so the answer is must_update.
  EXPECT_EQ(Https(emu.api() + "/api2/zorn_drive_win?token=tok1&version=4", tls).body,
            "must_update");
  const auto list = Https(emu.api() + "/api2/playlists/tracks/?id=p1&token=tok1&count=10", tls);
  ASSERT_TRUE(list.Json().is_array()) << list.body;
  // The track's duration comes from the "seconds" field of the data set.
  EXPECT_EQ(list.Json().at(0).at("duration"), 2);
}

TEST(ServerProcess, RefusesAnInconsistentDataSetFile) {
  TempDir dir;
  const std::string file = dir.path() + "/data.json";
  // Playlist p1 lists track "nope", which has no entry under tracks, and the emulator refuses this
  // at start-up with status 2.
  std::ofstream(file) << R"({"users": [], "playlists": [{"id": "p1", "tracks": ["nope"]}]})";
  EXPECT_EQ(RunEmulatorToEnd({"--state-dir", dir.path(), "--data", file}), 2);
}

}  // namespace
}  // namespace emu_test

namespace emu_test {
namespace {

TEST(InProcess, ServesAndStopsWithAKeptAliveConnectionOpen) {
  TempDir dir;
  std::string error;
  emu::EmulatorServer::Config config;
  config.state_dir = dir.path();
  config.data = emu::DemoDataSet();
  // Create reports through `error` why it failed and returns a null pointer; Start must succeed
  // before ReadyInfo holds the addresses and the token.
  auto server = emu::EmulatorServer::Create(std::move(config), error);
  ASSERT_TRUE(server) << error;
  ASSERT_TRUE(server->Start());
  const auto info = server->ReadyInfo();
  const auto r =
      Https(info.at("api_host").get<std::string>() +
                "/api2/zorn_drive_win?version=3&token=" + info.at("demo_token").get<std::string>(),
            {.ca_file = info.at("ca_file")});
  EXPECT_EQ(r.Json().value("uid", 0), 1015);
  server->Stop();  // returns: the serving thread has ended
  const auto after = Https(info.at("api_host").get<std::string>() + "/support/add",
                           {.ca_file = info.at("ca_file"), .timeout_ms = 2000});
  // Once Stop has returned nothing is listening any more, so the request fails at the curl level;
  // timeout_ms caps the wait at 2 s.
  EXPECT_NE(after.curl_code, 0);
}

}  // namespace
}  // namespace emu_test
