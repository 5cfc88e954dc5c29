#include "Quillobrandt/conversation/export/PdfPictureQueue.h"

#include <algorithm>

#include "Quillobrandt/conversation/export/ImageSource.h"

namespace quillobrandt {

PdfPictureQueue::PdfPictureQueue(Next next, Prepare prepare, int workers, int ahead)
    : next_(std::move(next)), prepare_(std::move(prepare)), ahead_(std::max(1, ahead)),
      workerCount_(std::clamp(workers, 0, ahead_)) {}

PdfPictureQueue::~PdfPictureQueue() {
    cancel();
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

void PdfPictureQueue::cancel() {
    {
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
        entries_.clear();
    }
    changed_.notify_all();
}

int PdfPictureQueue::prepared() const {
    const std::lock_guard lock(mutex_);
    return prepared_;
}

void PdfPictureQueue::fill() {
    if (!next_ || workerCount_ == 0) {
        return;
    }
    for (;;) {
        {
            const std::lock_guard lock(mutex_);
            if (cancelled_ || exhausted_ || static_cast<int>(entries_.size()) >= ahead_) {
                return;
            }
        }
        // Asked without the lock: finding the next picture reads its file's header.
        std::optional<Request> request = next_();
        {
            const std::lock_guard lock(mutex_);
            if (!request) {
                exhausted_ = true;
                return;
            }
            if (cancelled_) {
                return;
            }
            auto entry = std::make_shared<Entry>();
            entry->request = std::move(*request);
            entries_.push_back(std::move(entry));
        }
        // The workers start with the first picture: a document of text never has any.
        if (workers_.empty()) {
            workers_.reserve(static_cast<std::size_t>(workerCount_));
            for (int i = 0; i < workerCount_; ++i) {
                workers_.emplace_back([this] { work(); });
            }
        }
        changed_.notify_all();
    }
}

QImage PdfPictureQueue::take(const Request& request) {
    std::shared_ptr<Entry> entry;
    {
        std::unique_lock lock(mutex_);
        const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const std::shared_ptr<Entry>& e) {
            return e->request.path == request.path && e->request.size == request.size;
        });
        if (found != entries_.end()) {
            entry = *found;
            // Pictures asked for before it were passed over: their room goes to the ones after.
            entries_.erase(entries_.begin(), found + 1);
            if (entry->started) {
                changed_.wait(lock, [&] { return entry->done; });
            } else {
                entry.reset(); // prepared here, sooner than a worker would pick it up
            }
        }
        if (!entry) {
            ++prepared_;
        }
    }
    fill();
    if (entry) {
        return std::move(entry->image);
    }
    return prepare_ ? prepare_(request) : QImage();
}

void PdfPictureQueue::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        std::shared_ptr<Entry> entry;
        changed_.wait(lock, [&] {
            if (cancelled_) {
                return true;
            }
            const auto waiting =
                std::find_if(entries_.begin(), entries_.end(), [](const auto& e) { return !e->started; });
            if (waiting == entries_.end()) {
                return false;
            }
            entry = *waiting;
            return true;
        });
        if (cancelled_) {
            return;
        }
        entry->started = true;
        ++prepared_;
        lock.unlock();
        QImage image = prepare_ ? prepare_(entry->request) : QImage();
        lock.lock();
        entry->image = std::move(image);
        entry->done = true;
        changed_.notify_all();
    }
}

QImage preparePrintedPicture(const PdfPictureQueue::Request& request) {
    const QSize pixels(std::max(1, static_cast<int>(request.size.width())),
                       std::max(1, static_cast<int>(request.size.height())));
    const QImage picture = ImageSource::load(request.path, pixels);
    if (picture.isNull()) {
        return {};
    }
    return downscaleImage(picture, request.size.width(), request.size.height());
}

int pdfPictureWorkers() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(static_cast<int>(cores) - 1, 1, 4);
}

} // namespace quillobrandt
