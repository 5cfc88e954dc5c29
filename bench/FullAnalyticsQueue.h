#pragma once

// The analytics queue a long time offline leaves behind: events up to the queue's byte budget, as the SDK benchmarks
// put it on disk before a start.
#include <nlohmann/json.hpp>

#include <cstddef>

#include "Corvantesk/analytics/AnalyticsEvent.h"
#include "Corvantesk/core/EventQueue.h"
#include "platform/core/Uuid.h"

namespace qbbench {

inline nlohmann::json fullAnalyticsQueue() {
    auto event = corvantesk::AnalyticsEvent::make("conversation_opened", "9F1D2C3B-4A5B-4C6D-8E7F-001122334455");
    event.category = "scaling";
    event.screen = "ConversationDisplayView";
    event.properties = corvantesk::AnyMap{{"messageCount", 1234}, {"hasAttachments", true}};
    nlohmann::json events = nlohmann::json::array();
    std::size_t bytes = 0;
    while (bytes < corvantesk::EventQueue<corvantesk::AnalyticsEvent>::kMaxQueueBytes - 4096) {
        event.id = platform::makeUuidString();
        events.push_back(nlohmann::json(event));
        bytes += events.back().dump().size() + 1;
    }
    return events;
}

} // namespace qbbench
