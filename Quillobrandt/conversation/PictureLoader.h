#pragma once

#include <QCache>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>

#include <deque>
#include <memory>

namespace quillobrandt {

// The message list's pictures, decoded off the GUI thread at the size they are shown (a phone's photo of twelve
// megapixels takes a second to decode whole) and kept in a cache bounded by bytes. Decodes go through the installed
// picture reader (see setPictureReader()), two at a time, the latest request first: what the user scrolled to
// shows before what scrolled past. GUI thread only.
class PictureLoader final : public QObject {
    Q_OBJECT
public:
    enum class State { loading, ready, failed };
    struct Picture {
        State state = State::loading;
        QImage image; // when ready
    };

    static constexpr qint64 defaultCacheBytes = 96LL * 1024 * 1024;

    explicit PictureLoader(QObject* parent = nullptr, qint64 cacheBytes = defaultCacheBytes);
    ~PictureLoader() override;

    // The picture at `size` device pixels: ready, failed (it could not be decoded), or loading, in which case it is
    // asked for and pictureArrived follows.
    Picture picture(const QString& path, QSize size);

    qint64 cachedBytes() const { return cachedBytes_; } // what the decoded pictures held now take
    qint64 cacheLimit() const { return cacheLimitKiB_ * 1024; }
    bool idle() const { return queue_.empty() && inFlight_ == 0; }

signals:
    // A picture asked for was decoded or failed: the list repaints.
    void pictureArrived();

private:
    struct Request {
        QString key;
        QString path;
        QSize size;
    };
    // A decoded picture in the cache, counted in cachedBytes_ for as long as the cache keeps it.
    struct Cached {
        Cached(QImage decoded, qint64& total) : image(std::move(decoded)), bytes(total) {
            bytes += image.sizeInBytes();
        }
        ~Cached() { bytes -= image.sizeInBytes(); }
        Cached(const Cached&) = delete;
        Cached& operator=(const Cached&) = delete;
        QImage image; // null: the file could not be decoded
        qint64& bytes;
    };
    struct Inbox; // where decoders hand their pictures back, for as long as this loader lives

    void startDecoding();
    void arrived(const Request& request, const QImage& image);

    qint64 cacheLimitKiB_;
    qint64 cachedBytes_ = 0;
    QCache<QString, Cached> cache_; // after cachedBytes_: its pictures uncount themselves as it goes
    std::deque<Request> queue_;     // the latest request at the back
    QSet<QString> pending_;         // queued or decoding
    int inFlight_ = 0;
    std::shared_ptr<Inbox> inbox_;
};

} // namespace quillobrandt
