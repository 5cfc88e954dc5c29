// The conversation window's GUI thread while it shows what is slow to draw, offscreen (QT_QPA_PLATFORM=offscreen is
// set here), as the longest time it could not answer (a 5 ms timer on it; target: under 100 ms everywhere):
//  - thirty twelve-megapixel photos (one message each): opening the window on them, then scrolling from where it
//    opens to the other end of the list a screenful at a time, 250 ms apart; as JPEG (the floor), as HEIC with the
//    thumbnail a phone embeds, and as HEIC without one;
//  - a message of 4 MB among the newest of 300: opening the window on it, then resizing the window six times, to
//    a new width each time; and the same without the long message (the floor).
// Each round is a fresh window; figures are medians of three rounds with their minimum and maximum. The photos are
// made on the first run into a private temporary folder (about a minute of encoding).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QLocale>
#include <QScrollBar>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillobrandt/app/AppState.h"
#include "Quillobrandt/conversation/ConversationDisplayView.h"
#include "Quillobrandt/conversation/export/PDFSettingsView.h"
#include "tests/support/qt/EventLoop.h"

#include "bench/BenchPhotos.h"
#include "bench/BenchSupport.h"
#include "bench/GuiStall.h"
#include "bench/WindowEnvironment.h"

namespace fs = std::filesystem;
using namespace qbbench;
using quillobrandt::Conversation;
using quillobrandt::ConversationDisplayView;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kRounds = 3;

fs::path benchRoot() {
    return qbbench::isolatedBenchRoot("qb-bench-stalls");
}

WindowEnvironment& environment() {
    static auto* env = new WindowEnvironment; // lives until the process ends, after the last window
    return *env;
}

std::shared_ptr<const Conversation> conversationOf(std::vector<quillobrandt::Message> messages) {
    auto conversation = std::make_shared<Conversation>();
    conversation->id = "1";
    conversation->participants = {"+15550001111"};
    conversation->messages = std::move(messages);
    conversation->messageCount = static_cast<std::int64_t>(conversation->messages.size());
    return conversation;
}

// Opens a window on `conversation`: the stall from the request until the loading face has gone and 1.5 s more have
// passed (what the first screen asks for comes in that time). The window is left open in `view`.
Stall openWindow(const std::shared_ptr<const Conversation>& conversation,
                 std::unique_ptr<ConversationDisplayView>& view) {
    QTimer::singleShot(0, [&] {
        view = std::make_unique<ConversationDisplayView>(conversation, &environment().state);
        view->resize(700, 800);
        view->show();
    });
    std::optional<Clock::time_point> shown;
    return longestStall(
        [&] {
            if (!view || view->isLoading()) {
                return false;
            }
            shown = shown.value_or(Clock::now());
            return Clock::now() - *shown > 1500ms;
        },
        std::chrono::minutes(5));
}

// Runs `step` every `interval` until it answers false, then waits 1.5 s more; the longest stall meanwhile.
Stall stepping(const std::function<bool()>& step, std::chrono::milliseconds interval) {
    auto last = Clock::now();
    bool more = true;
    return longestStall(
        [&] {
            if (Clock::now() - last < (more ? interval : 1500ms)) {
                return false;
            }
            if (!more) {
                return true;
            }
            more = step();
            last = Clock::now();
            return false;
        },
        std::chrono::minutes(10));
}

void addStallSpread(benchmark::State& state, const std::string& name, const std::vector<Stall>& stalls) {
    std::vector<double> ms;
    for (const Stall& stall : stalls) {
        ms.push_back(stall.ms);
    }
    addSpread(state, name, ms);
}

void BM_ThirtyPhotos(benchmark::State& state) {
    const auto kind = static_cast<PhotoKind>(state.range(0));
    state.SetLabel(describe(kind));
    const std::vector<fs::path> files = photoFiles(benchRoot(), kind);
    if (files.empty()) {
        state.SkipWithError("the photos could not be made (no HEVC encoder?)");
        return;
    }
    const auto conversation = conversationOf(photoMessages(files));
    std::vector<Stall> opening;
    std::vector<Stall> scrolling;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            std::unique_ptr<ConversationDisplayView> view;
            opening.push_back(openWindow(conversation, view));
            // From where the window opens to the other end of the list.
            auto* list = view->findChild<QListView*>(QStringLiteral("message_list"));
            QScrollBar* bar = list->verticalScrollBar();
            const int direction = bar->value() == bar->minimum() ? 1 : -1;
            scrolling.push_back(stepping(
                [bar, direction] {
                    bar->setValue(bar->value() + direction * bar->pageStep());
                    return direction > 0 ? bar->value() < bar->maximum() : bar->value() > bar->minimum();
                },
                250ms));
            view.reset();
            qbtest::drainEvents();
        }
    }
    state.counters["photos"] = static_cast<double>(files.size());
    addStallSpread(state, "open_stall_ms", opening);
    addStallSpread(state, "scroll_stall_ms", scrolling);
}
BENCHMARK(BM_ThirtyPhotos)
    ->Arg(static_cast<int>(PhotoKind::jpeg))
    ->Arg(static_cast<int>(PhotoKind::heic))
    ->Arg(static_cast<int>(PhotoKind::heicWithoutThumbnail))
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_FourMegabyteMessage(benchmark::State& state) {
    state.SetLabel(state.range(0) == 1 ? "with_4MB_message" : "without_it");
    std::vector<quillobrandt::Message> messages;
    for (int i = 0; i < 300; ++i) {
        quillobrandt::Message& m = messages.emplace_back();
        m.id = i + 1;
        m.date = platform::AbsoluteTime{700'000'000.0 + 60.0 * i};
        m.isFromMe = i % 3 == 0;
        m.sender = m.isFromMe ? "Me" : "+15550001111";
        m.text = "Message number " + std::to_string(i) + " with a little text in it";
    }
    std::string text;
    for (int w = 0; text.size() < 4u * 1024 * 1024; ++w) {
        text += (w % 12 == 11) ? "\nagain" : (w % 3 == 0 ? " something" : " said");
    }
    std::vector<quillobrandt::Message> newest = std::move(messages);
    std::vector<Stall> opening;
    std::vector<Stall> resizing;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            // A text of its own each round, among the newest, on the first screen: no layout of an earlier round helps.
            std::vector<quillobrandt::Message> shown = newest;
            if (state.range(0) == 1) {
                shown[297].text = text + " (round " + std::to_string(round) + ")";
            }
            const auto conversation = conversationOf(std::move(shown));
            std::unique_ptr<ConversationDisplayView> view;
            opening.push_back(openWindow(conversation, view));
            int resizes = 0;
            resizing.push_back(stepping(
                [&] {
                    view->resize(700 + 20 * (resizes + 1), 800); // a new width each time, as a drag gives
                    return ++resizes < 6;
                },
                400ms));
            view.reset();
            qbtest::drainEvents();
        }
    }
    addStallSpread(state, "open_stall_ms", opening);
    addStallSpread(state, "resize_stall_ms", resizing);
}
// Argument 0: the same 300 messages without the long one (the floor); 1: with it.
BENCHMARK(BM_FourMegabyteMessage)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    benchRoot();
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    quillobrandt::installConversationExport(); // pictures through the export's reader, HEIC included, as the program
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(benchRoot());
    return 0;
}
