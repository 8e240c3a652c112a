#include "data/bot/telegram_bot_api_http.h"

#include "base/async.h"
#include "models/telegram_exceptions.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstring>

namespace kelpbox {

QString TelegramBotApi::Impl::redact(QString text) const {
    // The secret half alone is enough to use the bot, so it goes in every form.
    const QString secret = token.section(QLatin1Char(':'), 1);
    QStringList forms{token, QString::fromLatin1(QUrl::toPercentEncoding(token))};
    if (secret.size() >= 8)
        forms << secret << QString::fromLatin1(QUrl::toPercentEncoding(secret));
    for (const QString& form : forms)
        if (!form.isEmpty())
            text.replace(form, QStringLiteral("<token>"));
    return text;
}

namespace botapi {

// ---- bodies

void OneShotBody::append(QByteArray bytes) {
    total_ += bytes.size();
    pieces_.emplace_back(std::move(bytes));
}

void OneShotBody::appendFile(const QString& path) {
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Cannot open file"), path);
    total_ += file->size();
    pieces_.emplace_back(std::move(file));
}

bool OneShotBody::open(OpenMode mode) { return QIODevice::open(mode | QIODevice::Unbuffered); }

qint64 OneShotBody::readData(char* data, qint64 maxSize) {
    qint64 done = 0;
    while (done < maxSize && current_ < pieces_.size()) {
        qint64 got = 0;
        if (auto* bytes = std::get_if<QByteArray>(&pieces_[current_])) {
            got = std::min(maxSize - done, bytes->size() - inPiece_);
            std::memcpy(data + done, bytes->constData() + inPiece_, std::size_t(got));
        } else {
            got = std::get<std::unique_ptr<QFile>>(pieces_[current_])->read(data + done, maxSize - done);
            if (got < 0)
                return -1;
        }
        inPiece_ += got;
        done += got;
        const qint64 length = std::holds_alternative<QByteArray>(pieces_[current_])
                                  ? std::get<QByteArray>(pieces_[current_]).size()
                                  : std::get<std::unique_ptr<QFile>>(pieces_[current_])->size();
        if (inPiece_ >= length) {
            ++current_;
            inPiece_ = 0;
        } else if (got == 0) {
            break; // a file cut short under us: the length sent no longer holds
        }
    }
    read_ += done;
    return done;
}

namespace {

// Quotes and line breaks would break the part's header.
QByteArray quotedName(const QString& name) {
    QString safe = name;
    safe.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    safe.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return '"' + safe.toUtf8() + '"';
}

bool isOfflineError(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    // QtNetwork wanted to send a once-only body again: the connection closed under it.
    case QNetworkReply::ContentReSendError:
    // Ended by TelegramBotApi::abort(): the answer never came.
    case QNetworkReply::OperationCanceledError:
        return true;
    default:
        return false;
    }
}

// Errors that QtNetwork derives from the HTTP status alone: the body is still the answer.
bool isStatusError(QNetworkReply::NetworkError error) {
    const int e = int(error);
    return error == QNetworkReply::NoError || (e >= 201 && e <= 299) || (e >= 401 && e <= 499) ||
           error == QNetworkReply::ProtocolInvalidOperationError;
}

// A reply is never deleted from inside one of its own signals: the event loop does it.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        if (reply->isRunning())
            reply->abort(); // nothing waits for its answer any more
        reply->deleteLater();
    }
};

} // namespace

std::pair<QByteArray, std::unique_ptr<OneShotBody>> multipartBody(const QList<FormField>& fields) {
    QByteArray boundary = "kelpbox-";
    for (int i = 0; i < 4; ++i)
        boundary += QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, '0');
    auto body = std::make_unique<OneShotBody>();
    for (const FormField& f : fields) {
        QByteArray head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + f.name + '"';
        if (f.fileName)
            head += "; filename=" + quotedName(*f.fileName) + "\r\nContent-Type: application/octet-stream";
        body->append(head + "\r\n\r\n");
        if (f.filePath)
            body->appendFile(*f.filePath);
        else
            body->append(f.value);
        body->append("\r\n");
    }
    body->append("--" + boundary + "--\r\n");
    body->open(QIODevice::ReadOnly);
    return {"multipart/form-data; boundary=" + boundary, std::move(body)};
}

// The watch over an exchange moves through its phases: until the request
// starts to leave, the connect deadline; while either body moves, a
// deadline for progress, renewed by every byte; between the request's end
// and the answer's head, the head deadline. Over them all, the deadline of
// the whole call, which grows with the sizes of the bodies as they become
// known: a byte now and then renews the progress deadline, never this one.
//
// Everything the reply's signals reach lives in this frame, and so does
// `scope`, the context of every connection. A reply outlives its frame (it
// is deleted later, from the event loop), and a cut connection still has
// signals queued for it after it finished; `scope` goes first when the frame
// ends, and takes the connections and the signals still queued for them along.
QCoro::Task<HttpReply> exchange(ImplPtr impl, HttpCall call) {
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(call.start(impl->nam));
    QNetworkReply* r = reply.get();
    impl->inFlight.insert(r);
    const auto forget = qScopeGuard([&impl, r] { impl->inFlight.erase(r); });
    HttpReply result;
    const TelegramBotApi::Deadlines deadlines = impl->deadlines;
    bool timedOut = false;
    bool sent = false;
    bool sinkFailed = false;
    QIODevice* sink = call.sink;
    // Never before its time: a run takes a call that went its whole deadline
    // unanswered as the chat being out of reach.
    QTimer watch;
    watch.setSingleShot(true);
    watch.setTimerType(Qt::PreciseTimer);
    QTimer whole;
    whole.setSingleShot(true);
    whole.setTimerType(Qt::PreciseTimer);
    QElapsedTimer began;
    began.start();
    Completer<> finished;
    QObject scope;

    for (QTimer* deadline : {&watch, &whole})
        QObject::connect(deadline, &QTimer::timeout, &scope, [r, &timedOut] {
            timedOut = true;
            r->abort();
        });
    watch.start(deadlines.connect);
    const auto atSlowestRate = [&deadlines](const QVariant& length) {
        const std::int64_t bytes = length.isValid() ? std::max<std::int64_t>(length.toLongLong(), 0) : 0;
        return std::chrono::milliseconds(bytes * 1000 / std::max<std::int64_t>(deadlines.slowestRate, 1));
    };
    const auto wholeCall =
        deadlines.total + call.headGrace + atSlowestRate(r->request().header(QNetworkRequest::ContentLengthHeader));
    const auto startWhole = [&whole, &began, wholeCall](std::chrono::milliseconds more) {
        const auto left = wholeCall + more - std::chrono::milliseconds(began.elapsed());
        whole.start(std::clamp<std::chrono::milliseconds>(left, std::chrono::milliseconds(0), std::chrono::hours(24)));
    };
    startWhole({});
    QObject::connect(r, &QNetworkReply::uploadProgress, &scope,
                     [&watch, &deadlines, &sent, onUpload = call.onUpload](qint64 done, qint64 total) {
                         if (done > 0 && !sent)
                             watch.start(deadlines.progress);
                         if (onUpload && total > 0)
                             onUpload(double(done) / double(total));
                     });
    const auto head = (call.storesFile ? deadlines.storedHead : deadlines.head) + call.headGrace;
    QObject::connect(r, &QNetworkReply::requestSent, &scope, [&watch, &sent, head] {
        sent = true;
        watch.start(head);
    });
    QObject::connect(r, &QNetworkReply::metaDataChanged, &scope, [r, &watch, &deadlines, &sent, startWhole, atSlowestRate] {
        sent = true;
        watch.start(deadlines.progress);
        startWhole(atSlowestRate(r->header(QNetworkRequest::ContentLengthHeader)));
    });
    if (call.onDownload)
        QObject::connect(r, &QNetworkReply::downloadProgress, &scope,
                         [onDownload = call.onDownload](qint64 got, qint64 total) {
                             if (total > 0)
                                 onDownload(double(got) / double(total));
                         });
    auto drain = [r, sink, &result, &sinkFailed] {
        if (!r->isOpen())
            return; // aborted
        const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QByteArray chunk = r->readAll();
        if (sink && status.isValid() && status.toInt() == 200) {
            if (!sinkFailed && sink->write(chunk) != chunk.size())
                sinkFailed = true;
        } else {
            result.body += chunk;
        }
    };
    QObject::connect(r, &QNetworkReply::readyRead, &scope, [&watch, &deadlines, drain] {
        watch.start(deadlines.progress);
        drain();
    });
    QObject::connect(r, &QNetworkReply::finished, &scope, [finished]() mutable { finished.complete(); });

    co_await finished.future();
    watch.stop();
    whole.stop();
    drain();

    // Once the request has gone out, a call that stores something may have
    // been carried out whatever became of its answer.
    const auto unreachable = [&] {
        if (call.once && sent)
            TelegramReplyLostException::raise();
        TelegramOfflineException::raise();
    };
    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (timedOut)
        unreachable();
    if (!status.isValid() || !isStatusError(r->error())) {
        if (isOfflineError(r->error()))
            unreachable();
        QString text = r->errorString();
        if (text.isEmpty())
            text = QStringLiteral("Request failed (network error %1)").arg(int(r->error()));
        throw TelegramApiException(impl->redact(text));
    }
    if (sinkFailed)
        throw FileSystemError(QStringLiteral("Cannot write the downloaded file"), QString());
    result.status = status.toInt();
    co_return result;
}

} // namespace botapi
} // namespace kelpbox
