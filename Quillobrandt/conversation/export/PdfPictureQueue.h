#pragma once

#include <QImage>
#include <QSizeF>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quillobrandt {

// Prepares the pictures of a document a few ahead of the drawing, on worker threads, so that drawing a picture
// seldom waits for its decode: a phone's photo takes a third of a second to decode, and one after another thirty of
// them take ten. Holds at most `ahead` pictures not yet taken (decoded, being decoded or waiting), and decodes at most
// `workers` at a time, which bounds the memory (a photo being decoded takes tens of megabytes, a decoded one at
// print size a few hundred kilobytes). Only QImage is touched off the calling thread.
//
// `next` and `take` are called on one thread, the one drawing; `next` answers the pictures in the order they will
// be taken. A picture taken out of that order is prepared on the spot.
class PdfPictureQueue {
public:
    struct Request {
        QString path;
        QSizeF size; // as printed, in points, one pixel a point
    };
    // The next picture the document will draw; nullopt when there is none.
    using Next = std::function<std::optional<Request>()>;
    // The picture as it goes on the page; null when it cannot be read. Called on the workers: thread-safe.
    using Prepare = std::function<QImage(const Request&)>;

    PdfPictureQueue(Next next, Prepare prepare, int workers, int ahead);
    // Cancels what is left, and waits for the decodes under way.
    ~PdfPictureQueue();
    PdfPictureQueue(const PdfPictureQueue&) = delete;
    PdfPictureQueue& operator=(const PdfPictureQueue&) = delete;

    // Asks for pictures until `ahead` are in hand.
    void fill();
    // The picture for `request`, waiting for its decode if that is under way.
    QImage take(const Request& request);
    // No picture starts decoding from now on; those under way finish and are dropped.
    void cancel();

    // How many pictures were handed to `prepare`, on the workers or on the spot.
    int prepared() const;

private:
    struct Entry {
        Request request;
        bool started = false;
        bool done = false;
        QImage image;
    };
    void work();

    Next next_;
    Prepare prepare_;
    const int ahead_;
    const int workerCount_;
    bool exhausted_ = false;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Entry>> entries_; // in drawing order
    bool cancelled_ = false;
    int prepared_ = 0;
    std::vector<std::thread> workers_;
};

// A picture as the PDF prints it: decoded at its printed size, one pixel a point, and made small (see
// downscaleImage). Null when it cannot be read. Thread-safe.
QImage preparePrintedPicture(const PdfPictureQueue::Request& request);

// Workers for a document's pictures: a few, and fewer on a machine with few cores.
int pdfPictureWorkers();

} // namespace quillobrandt
