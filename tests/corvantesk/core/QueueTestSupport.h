#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Corvantesk/core/EventQueue.h"
#include "Corvantesk/core/HttpTransport.h"
#include "tests/corvantesk/core/SdkTestSupport.h"
#include "tests/support/LoopbackHttpServer.h"

namespace sdktest {

// Events numbered from `from` up to `to` (not included).
inline std::vector<TestEvent> events(int from, int to) {
    std::vector<TestEvent> list;
    for (int i = from; i < to; ++i) {
        list.push_back(event(i));
    }
    return list;
}

// A send function that posts the batch to `baseUrl` + `path` through the transport.
inline corvantesk::EventQueue<TestEvent>::SendBatch postingTo(const std::string& baseUrl,
                                                              const std::string& path = "/api/v1/analytics/events") {
    auto transport = std::make_shared<corvantesk::HttpTransport>(baseUrl, "app", "key", false);
    return [transport, path](const std::vector<TestEvent>& batch, std::stop_token cancel,
                             std::chrono::steady_clock::time_point deadline) {
        return transport->post(path, nlohmann::json(batch).dump(), cancel, deadline).success;
    };
}

inline corvantesk::EventQueue<TestEvent>::SendBatch postingTo(const qbtest::LoopbackHttpServer& server) {
    return postingTo(server.baseUrl());
}

// Polls `condition` until it holds or `timeout` passes; returns its last value.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

} // namespace sdktest
