/*
 * Builds the emulator behind one HTTPS listener. Create makes the absolute state folder, the
 * certificates and the bound port, then fills the shared ApiContext with the site addresses and
 * registers the drive, web and control endpoints on one Router. Impl owns everything the handlers
 * reach, so it lives as long as the server object. Start runs httplib's accept loop on a thread of
 * its own and waits until it accepts. Stop first wakes control delays, then stops httplib and
 * joins that thread; the destructor calls Stop when serving was started.
 */
#include "emulator_server.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include "api_context.h"
#include "audio_encoders.h"
#include "certificates.h"
#include "control_api.h"
#include "drive_api.h"
#include "exchange.h"
#include "web_api.h"

namespace emu {

namespace {

constexpr const char* kMediaDomain = "zornet.localhost";
constexpr std::size_t kWorkerThreads = 64;  // control delays park requests on workers

}  // namespace

struct EmulatorServer::Impl {
  // Members are built in declaration order, so credentials must stay above server, which takes its
  // certificate and key, and state and control must stay above ctx and router, which hold
  // references to them.
  Impl(Config config, ServerCredentials creds, std::string ca_path)
      : credentials(std::move(creds)),
        server(credentials.server_cert.get(), credentials.server_key.get()),
        state(config.data, config.audio_cache_dir),
        ctx{state, control, {}},
        router(server, control),
        ca_file(std::move(ca_path)) {}

  ServerCredentials credentials;
  httplib::SSLServer server;
  ServiceState state;
  ControlState control;
  ApiContext ctx;
  Router router;
  std::string ca_file;
  int port = 0;
  std::thread serving;
  std::atomic<bool> serving_ended{false};
};

EmulatorServer::EmulatorServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EmulatorServer::~EmulatorServer() {
  if (impl_ && impl_->serving.joinable()) Stop();
}

std::unique_ptr<EmulatorServer> EmulatorServer::Create(Config config, std::string& error) {
  std::error_code ec;
  // A relative folder such as "run" becomes the absolute, normalised path that the certificate and
  // audio paths below are built on.
  const std::string dir = std::filesystem::absolute(config.state_dir, ec).lexically_normal();
  if (ec) {
    error = "bad state folder " + config.state_dir;
    return nullptr;
  }
  config.state_dir = dir;
  if (config.audio_cache_dir.empty()) config.audio_cache_dir = dir + "/audio";
  ServerCredentials credentials = MakeServerCredentials();
  if (!credentials.error.empty()) {
    error = credentials.error;
    return nullptr;
  }
  if (error = WriteCredentials(credentials, dir); !error.empty()) return nullptr;
  const std::string host = config.listen_host;
  const int wanted_port = config.port;
  auto impl = std::make_unique<Impl>(std::move(config), std::move(credentials), dir + "/ca.pem");
  httplib::SSLServer& server = impl->server;
  if (!server.is_valid()) {
    error = "cannot set up TLS";
    return nullptr;
  }
  // httplib calls this to build its worker pool, so each server gets kWorkerThreads workers.
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  server.set_tcp_nodelay(true);  // head and body go out in separate writes
  server.set_keep_alive_max_count(1000);
  // An idle kept-alive connection holds a worker until this passes, and a stop
  // waits for every worker: short, so SIGTERM ends the emulator promptly.
  server.set_keep_alive_timeout(1);
  server.set_read_timeout(30);
  server.set_write_timeout(30);
  // Port 0 takes any free port and keeps the number httplib reports; a given port either binds as
  // asked or yields -1, and both failures end in the error below.
  impl->port = wanted_port == 0 ? server.bind_to_any_port(host)
                                : (server.bind_to_port(host, wanted_port) ? wanted_port : -1);
  if (impl->port <= 0) {
    error = "cannot listen on " + host + ":" + std::to_string(wanted_port);
    return nullptr;
  }
  const std::string port = std::to_string(impl->port);
  // The addresses need the bound port, so they are set only after binding and before any endpoint
  // is added; the API and web hosts share one localhost address.
  impl->ctx.urls = {"https://localhost:" + port, "https://localhost:" + port,
                    std::string(kMediaDomain) + ":" + port, kMediaDomain, kMediaDomain};
  AddDriveEndpoints(impl->router, impl->ctx);
  AddWebEndpoints(impl->router, impl->ctx);
  AddControlEndpoints(impl->router, impl->ctx);
  return std::unique_ptr<EmulatorServer>(new EmulatorServer(std::move(impl)));
}

int EmulatorServer::port() const {
  return impl_->port;
}

nlohmann::json EmulatorServer::ReadyInfo() const {
  const SiteUrls& urls = impl_->ctx.urls;
  nlohmann::json info = {{"api_host", urls.api_host},       {"web_host", urls.web_host},
                         {"site_domain", urls.site_domain}, {"site_address", urls.site_address},
                         {"ca_file", impl_->ca_file},       {"port", impl_->port}};
  impl_->state.Read([&](const DataSet& d) {
    const User* demo = d.DemoUser();
    info["demo_login"] = demo ? demo->login : "";
    info["demo_password"] = demo ? demo->password : "";
    info["demo_token"] = demo ? demo->token : "";
    return 0;
  });
  return info;
}

void EmulatorServer::PrepareAudio(const std::vector<std::string>& track_ids) {
  for (const auto& id : track_ids) {
    // The track and its length are copied out of the Read callback, so the encoding in audio().Get
    // runs after Read returns; ids that name no track are skipped.
    const auto track =
        impl_->state.Read([&](const DataSet& d) -> std::optional<std::pair<Track, int>> {
          const Track* t = d.FindTrack(id);
          if (!t) return std::nullopt;
          return std::make_pair(*t, d.SecondsOf(*t));
        });
    if (track)
      impl_->state.audio().Get(track->first.id, track->second,
                               SourceFormatOf(track->first.file_format));
  }
}

bool EmulatorServer::Start() {
  impl_->serving = std::thread([impl = impl_.get()] {
    impl->server.listen_after_bind();
    impl->serving_ended = true;
  });
  // httplib's stop() only works once the accept loop runs, so the emulator
  // reports itself ready (and can be stopped) from that moment on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every millisecond for at most ten seconds, and gives up as soon as the serving thread
  // has returned, as when listening fails at once.
  while (!impl_->server.is_running() && !impl_->serving_ended &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return impl_->server.is_running();
}

void EmulatorServer::Stop() {
  // Control delays are woken first, since httplib's stop waits for every worker and a worker may
  // be sleeping on a delay.
  impl_->control.Stop();
  impl_->server.stop();
  if (impl_->serving.joinable()) impl_->serving.join();
}

}  // namespace emu
