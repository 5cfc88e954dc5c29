#include "Quillobrandt/conversation/PictureLoader.h"

#include <QThreadPool>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "Quillobrandt/conversation/MessageBubble.h"

namespace quillobrandt {
namespace {

// Decodes at once: enough to keep a screenful coming, few enough to leave the machine to the user.
constexpr int kDecoders = 2;
// Requests kept waiting; older ones are dropped (scrolled past) and asked for again if painted again.
constexpr std::size_t kQueued = 64;

// The decoders' own threads, which yield to the GUI thread: on a busy machine a photo's second-long decode must not
// take the processor from the window. Never destroyed: a decode may still run when the program ends.
QThreadPool& decoders() {
    static auto* pool = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(kDecoders);
        return threads;
    }();
    return *pool;
}

// Lowers the calling decoder thread's priority (its nice value; the thread keeps it, and only decodes run there).
void yieldToTheWindow() {
    thread_local const bool lowered = ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10) == 0;
    (void)lowered;
}

qint64 costKiB(const QImage& image) {
    return std::max<qint64>(1, (image.sizeInBytes() + 1023) / 1024); // rounded up: the bound holds in bytes
}

} // namespace

struct PictureLoader::Inbox {
    std::mutex mutex;
    PictureLoader* owner = nullptr; // cleared when the loader goes
};

PictureLoader::PictureLoader(QObject* parent, qint64 cacheBytes)
    : QObject(parent), cacheLimitKiB_(std::max<qint64>(1, cacheBytes / 1024)), inbox_(std::make_shared<Inbox>()) {
    cache_.setMaxCost(cacheLimitKiB_);
    inbox_->owner = this;
}

PictureLoader::~PictureLoader() {
    // Decodes in flight finish on their own; what they bring back goes nowhere. Pictures posted but not yet
    // delivered go with this object's posted events.
    const std::lock_guard lock(inbox_->mutex);
    inbox_->owner = nullptr;
}

PictureLoader::Picture PictureLoader::picture(const QString& path, QSize size) {
    const QString key =
        path + QLatin1Char('@') + QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height());
    if (const Cached* cached = cache_.object(key)) {
        return cached->image.isNull() ? Picture{State::failed, {}} : Picture{State::ready, cached->image};
    }
    if (size.isEmpty()) {
        return {State::failed, {}};
    }
    if (pending_.contains(key)) {
        // Asked again: it is on screen now, so it goes first.
        const auto queued = std::find_if(queue_.begin(), queue_.end(), [&](const Request& r) { return r.key == key; });
        if (queued != queue_.end()) {
            Request request = std::move(*queued);
            queue_.erase(queued);
            queue_.push_back(std::move(request));
        }
        return {};
    }
    pending_.insert(key);
    queue_.push_back({key, path, size});
    while (queue_.size() > kQueued) {
        pending_.remove(queue_.front().key);
        queue_.pop_front();
    }
    startDecoding();
    return {};
}

void PictureLoader::startDecoding() {
    while (inFlight_ < kDecoders && !queue_.empty()) {
        Request request = std::move(queue_.back());
        queue_.pop_back();
        ++inFlight_;
        decoders().start([inbox = inbox_, load = pictureReader().load, request = std::move(request)] {
            yieldToTheWindow();
            QImage image = load(request.path, request.size);
            if (!image.isNull()) {
                if (image.size() != request.size) {
                    image = image.scaled(request.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                }
                // The format the list paints fastest, converted here rather than at every paint.
                image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
            }
            const std::lock_guard lock(inbox->mutex);
            if (PictureLoader* owner = inbox->owner) {
                QMetaObject::invokeMethod(
                    owner, [owner, request, image] { owner->arrived(request, image); }, Qt::QueuedConnection);
            }
        });
    }
}

void PictureLoader::arrived(const Request& request, const QImage& image) {
    --inFlight_;
    pending_.remove(request.key);
    cache_.insert(request.key, new Cached(image, cachedBytes_), image.isNull() ? 1 : costKiB(image));
    startDecoding();
    emit pictureArrived();
}

} // namespace quillobrandt
