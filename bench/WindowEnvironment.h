#pragma once

// What the windows the GUI benchmarks open need around them, without network or desktop services.
#include <memory>
#include <optional>

#include "Quillobrandt/app/AppState.h"
#include "Quillobrandt/app/GoogleAnalyticsManager.h"
#include "Quillobrandt/app/HttpSender.h"
#include "platform/core/Paths.h"
#include "platform/core/UserDefaults.h"
#include "platform/qt/FakePlatform.h"

namespace qbbench {

// Answers every analytics request at once, as sent.
class NullSender final : public quillobrandt::HttpSender {
public:
    quillobrandt::HttpResponse send(const quillobrandt::HttpRequest&) override { return {204, std::nullopt}; }
};

// The window's collaborators. Made after the benchmark's isolated root, so its defaults land inside it.
struct WindowEnvironment {
    platform::FakePlatform fake;
    platform::UserDefaults defaults{platform::configDir() / "Quillobrandt" / "defaults.json"};
    quillobrandt::GoogleAnalyticsManager analytics{{"G-BENCH", "secret"}, std::make_shared<NullSender>(), defaults};
    quillobrandt::AppState state{nullptr, &analytics};
};

} // namespace qbbench
