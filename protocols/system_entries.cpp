/*
 * Fills the media registry with the system's schemes and formats, and then with whatever the added
 * registrars bring. InstallSystemEntries hooks RegisterSystemEntries into the set-up of the media
 * libraries, and each run rebuilds the registry from nothing. Registrars wait in a list guarded by
 * a lock until a run copies and calls them.
 */
#include "protocols/system_entries.h"

#include "medialib/av_api.h"
#include "medialib/av_loader.h"
#include "protocols/air_input.h"
#include "protocols/bitmap_capture.h"
#include "protocols/buffer_protocol.h"
#include "protocols/download_protocol.h"
#include "protocols/host_input_format.h"
#include "protocols/live_muxer.h"
#include "protocols/media_registry.h"
#include "protocols/screen_capture.h"
#include "protocols/stream_protocol.h"
#include "protocols/url_connection.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace {

std::mutex GRegistrarsLock;
std::multimap<int, TRegistrar> GRegistrars; // under GRegistrarsLock
// A plain tally that orders no other data, so relaxed access is enough.
std::atomic<int> GRegistrationCount{0};

void AddUrlScheme(TMediaRegistry& Registry, const TUrlProtocol& Protocol) {
  // The scheme must be in the protocol table too, because the opener registered below calls
  // TUrlConnection::Open, which looks the handler up there.
  AddUrlProtocol(Protocol);
  Registry.RegisterProtocol(TCustomProtocol{
      Protocol.Name,
      [](const std::string& url, int flags, const AVIOInterruptCB* interrupt, AVDictionary** options,
         AVIOContext** pb) {
        std::unique_ptr<TUrlConnection> c;
        const int rc = TUrlConnection::Open(c, url, flags, interrupt, options);
        if (rc < 0)
          return rc;
        *pb = NewUrlIOContext(std::move(c));
        // On success the context owns the connection and FreeUrlIOContext ends both. On failure
        // the connection has already been destroyed along with the moved pointer.
        return *pb ? 0 : AVERROR(ENOMEM);
      },
      FreeUrlIOContext});
}

void AddInput(TMediaRegistry& Registry, const AVInputFormat& Format) {
  // Format is captured by reference, so it must outlive its registry entry.
  Registry.RegisterInputFormat(TCustomInputFormat{
      Format.name, [&Format](AVFormatContext** ic, const std::string& url, AVDictionary** options) {
        return OpenHostInput(Format, ic, url, options);
      }});
}

} // namespace

void AddSystemRegistrar(int order, TRegistrar registrar) {
  std::lock_guard guard(GRegistrarsLock);
  // A multimap keeps registrars of equal order in the sequence they were added.
  GRegistrars.emplace(order, std::move(registrar));
}

void RegisterSystemEntries() {
  TMediaRegistry& registry = TMediaRegistry::Instance();
  // Emptying first lets a repeated set-up start afresh instead of adding entries twice.
  registry.Clear();
  for (const TUrlProtocol* scheme : {&StreamProtocol, &BufferProtocol, &DownloadProtocol})
    AddUrlScheme(registry, *scheme);
  AddInput(registry, AirInputFormat());
  AddInput(registry, ScreenInputFormat());
  AddInput(registry, BitmapInputFormat());
  AddInput(registry, BitmapRequestInputFormat());
  registry.RegisterOutputFormat(TCustomOutputFormat{"live", [](AVFormatContext** oc, const std::string& url) {
                                                      return AV.avformat_alloc_output_context2(
                                                          oc, &LiveOutputFormat(), nullptr, url.c_str());
                                                    }});
  std::multimap<int, TRegistrar> registrars;
  {
    std::lock_guard guard(GRegistrarsLock);
    // Running from a copy leaves the lock free, so a registrar may itself call AddSystemRegistrar
    // without deadlock. What it adds takes part from the next run on.
    registrars = GRegistrars;
  }
  for (auto& [order, registrar] : registrars)
    registrar(registry);
  GRegistrationCount.fetch_add(1, std::memory_order_relaxed);
}

void InstallSystemEntries() {
  static std::once_flag once;
  // Without the once flag, each call would add another step and the registry would be rebuilt
  // several times per set-up.
  std::call_once(once, [] { AddAVSetupStep(RegisterSystemEntries); });
}

int SystemRegistrationCount() { return GRegistrationCount.load(std::memory_order_relaxed); }
