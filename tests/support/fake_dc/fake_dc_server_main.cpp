// The loopback data centre as a process of its own: one account with one
// storage channel, for device processes that are killed and started again.
// Prints "listening <port>", then takes one control line at a time on stdin
// and answers each with one line, "ok [JSON]" or "err <why>":
//   fault METHOD close TIMES          the connection closes before the call is served
//   fault METHOD late TIMES MS        the call is served MS milliseconds late
//   fault METHOD lost TIMES           the call is served; its answer is lost with the connection
//   fault METHOD held TIMES MS        the call is served at once; its answer comes MS milliseconds later
//   fault METHOD flood TIMES SECONDS  420 FLOOD_WAIT_<SECONDS>
//   fault METHOD refuse TIMES ERROR   400 ERROR
//   fault METHOD error TIMES CODE ERROR  CODE ERROR (500 RPC_CALL_FAIL, say)
//   outage MS                         every connection drops and no call gets through for MS ms
//   forgetKeys                        the data centre loses every auth key: -404 answers them
//   endSessionThenForgetKeys          file chunks under a key not signed in are held a moment; the last
//                                     is answered AUTH_KEY_UNREGISTERED, then every key is lost (-404)
//   clock SECONDS                     the server's clock runs SECONDS away from this machine's
//   expireReferences EVERY            file references expire after every EVERY chunks served (0: never)
//   clearFaults
//   unpin                             the channel's owner unpins its message
//   deletePinned                      the channel's owner deletes its pinned message; gives its id, if any
//   forward NAME BASE64               the owner forwards a document into the channel from another chat
//   post TEXT                         the owner posts a text (its blanks as "_"); gives its id
//   postFile NAME BASE64              the owner posts a document of their own; gives its id
//   forwardWithin ID                  the owner forwards a message of the channel within it; gives the forward's id
//   delete ID                         the owner deletes a message
//   fill COUNT                        COUNT older texts of the owner's
//   chat                              {"messages":[{"id","text"}...],"pinned":ID,"deleted":[{"id","at"}...]}
//   records                           who made, deleted, edited, pinned and unpinned each message, when each
//                                     pin and unpin landed, and the documents it carried ({"n": the channel's
//                                     pts, "at", "sha": SHA-256's first 16 hex}):
//                                     [{"message_id","madeBy","madeAt","deletedBy","editedBy","pinnedBy","unpinnedBy",
//                                       "pinnedAt","unpinnedAt","versions"}...]
// METHOD is a method name such as messages.sendMedia, or * for any call.
// With KELPBOX_FAKE_DC_TRACE set, every call and fault goes to stderr.
#include "support/fake_dc/fake_channels.h"
#include "support/fake_dc/fake_cluster.h"
#include "support/line_channel.h"

#include "base/json.h"
#include "korallo/tg/tl_requests.h"
#include "korallo/tg/tl_types.h"
#include "korallo/tl/tl_decoder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

#include <cstdio>

using namespace korallo;
using namespace korallo::testing;
using kelpbox::testing::sayLine;

namespace {

constexpr int kDc = 2;

// The names the control lines use for the calls the drive makes.
const QHash<QString, std::uint32_t>& methodIds() {
    static const QHash<QString, std::uint32_t> ids = {
        {QStringLiteral("messages.sendMedia"), tg::MessagesSendMediaRequest::kId},
        {QStringLiteral("messages.editMessage"), tg::MessagesEditMessageRequest::kId},
        {QStringLiteral("messages.updatePinnedMessage"), tg::MessagesUpdatePinnedMessageRequest::kId},
        {QStringLiteral("messages.getHistory"), tg::MessagesGetHistoryRequest::kId},
        {QStringLiteral("messages.getDialogs"), tg::MessagesGetDialogsRequest::kId},
        {QStringLiteral("messages.forwardMessages"), tg::MessagesForwardMessagesRequest::kId},
        {QStringLiteral("channels.getMessages"), tg::ChannelsGetMessagesRequest::kId},
        {QStringLiteral("channels.getFullChannel"), tg::ChannelsGetFullChannelRequest::kId},
        {QStringLiteral("channels.deleteMessages"), tg::ChannelsDeleteMessagesRequest::kId},
        {QStringLiteral("upload.saveFilePart"), tg::UploadSaveFilePartRequest::kId},
        {QStringLiteral("upload.saveBigFilePart"), tg::UploadSaveBigFilePartRequest::kId},
        {QStringLiteral("upload.getFile"), tg::UploadGetFileRequest::kId},
        {QStringLiteral("users.getUsers"), tg::UsersGetUsersRequest::kId},
        {QStringLiteral("updates.getState"), tg::UpdatesGetStateRequest::kId},
        {QStringLiteral("updates.getDifference"), tg::UpdatesGetDifferenceRequest::kId},
        {QStringLiteral("updates.getChannelDifference"), tg::UpdatesGetChannelDifferenceRequest::kId},
        {QStringLiteral("auth.sendCode"), tg::AuthSendCodeRequest::kId},
        {QStringLiteral("auth.resendCode"), tg::AuthResendCodeRequest::kId},
        {QStringLiteral("auth.signIn"), tg::AuthSignInRequest::kId},
        {QStringLiteral("auth.checkPassword"), tg::AuthCheckPasswordRequest::kId},
    };
    return ids;
}

class Server {
public:
    Server() : channels_(cluster_, kDc) {
        channel_ = channels_.addChannel(QString::fromUtf8(tg::ChannelsCreateChannelRequest::title), true);
        // Faults come before everything else the data centre serves, sign-in included.
        auto served = cluster_.beforeSignIn;
        cluster_.beforeSignIn = [this, served](int dcId, FakeDcConnection& c, const Rpc& rpc) {
            return intercept(c, rpc) || (served && served(dcId, c, rpc));
        };
    }

    quint16 port() { return cluster_.dc(kDc).port(); }

    QByteArray control(const QList<QByteArray>& w) {
        const QByteArray verb = w.value(0);
        if (verb == "fault") {
            const QString method = QString::fromUtf8(w.value(1));
            if (method != QLatin1String("*") && !methodIds().contains(method))
                throw std::runtime_error("unknown method");
            Fault f{method, w.value(2), w.value(4), w.value(5)};
            static const QList<QByteArray> kinds = {"close", "late", "lost", "held", "flood", "refuse", "error"};
            if (!kinds.contains(f.kind))
                throw std::runtime_error("unknown fault");
            for (int i = 0, n = w.value(3).toInt(); i < n; ++i)
                faults_.append(f);
            return {};
        }
        if (verb == "outage") {
            outage_ = QDeadlineTimer(w.value(1).toInt());
            cluster_.dc(kDc).dropConnections();
            return {};
        }
        if (verb == "forgetKeys") {
            cluster_.forgetKeys(kDc);
            return {};
        }
        if (verb == "endSessionThenForgetKeys") {
            cluster_.endSessionThenForgetKeys(kDc);
            return {};
        }
        if (verb == "clock") {
            cluster_.dc(kDc).setClockSkew(std::chrono::seconds(w.value(1).toInt()));
            return {};
        }
        if (verb == "expireReferences") {
            cluster_.referencesExpireEvery = w.value(1).toInt();
            return {};
        }
        if (verb == "clearFaults") {
            faults_.clear();
            outage_ = QDeadlineTimer();
            return {};
        }
        // Both answer with the message they took from the pin, if any.
        if (verb == "unpin" || verb == "deletePinned") {
            const auto* channel = channels_.channel(channel_);
            const std::int64_t pinned = channel ? channel->pinned : 0;
            if (verb == "unpin")
                channels_.unpin(channel_);
            else
                channels_.deletePinned(channel_);
            return pinned ? QByteArray::number(pinned) : QByteArray();
        }
        if (verb == "forward") {
            return QByteArray::number(channels_.forwardInto(channel_, QByteArray::fromBase64(w.value(2)),
                                                            QString::fromUtf8(w.value(1)),
                                                            QStringLiteral("application/octet-stream")));
        }
        if (verb == "post")
            return QByteArray::number(channels_.post(channel_, QString::fromUtf8(w.value(1)).replace(QLatin1Char('_'), QLatin1Char(' '))));
        if (verb == "postFile")
            return QByteArray::number(
                channels_.post(channel_, {}, QByteArray::fromBase64(w.value(2)), QString::fromUtf8(w.value(1))));
        if (verb == "forwardWithin")
            return QByteArray::number(channels_.forwardWithin(channel_, w.value(1).toInt()));
        if (verb == "delete") {
            channels_.deleteMessage(channel_, w.value(1).toInt());
            return {};
        }
        if (verb == "fill") {
            channels_.addTexts(channel_, w.value(1).toInt());
            return {};
        }
        if (verb == "records")
            return kelpbox::jsonDump(channels_.records(channel_));
        if (verb == "chat") {
            const FakeChannels::Channel* channel = channels_.channel(channel_);
            kelpbox::Json messages = kelpbox::Json::array();
            for (const FakeChannels::StoredMessage& m : channel->messages)
                messages.push_back({{"id", m.id}, {"text", kelpbox::toStd(m.text)}});
            kelpbox::Json deleted = kelpbox::Json::array();
            for (const auto& [id, at] : deleted_)
                deleted.push_back({{"id", id}, {"at", at}});
            return kelpbox::jsonDump({{"messages", messages}, {"pinned", channel->pinned}, {"deleted", deleted}});
        }
        throw std::runtime_error("unknown command");
    }

private:
    struct Fault {
        QString method;
        QByteArray kind;
        QByteArray value;
        QByteArray name; // of an error
    };

    // True when a fault took the call.
    bool intercept(FakeDcConnection& c, const Rpc& rpc) {
        if (!outage_.hasExpired() && !outage_.isForever()) {
            c.close();
            return true;
        }
        if (trace_)
            std::fprintf(stderr, "dc %lld %p %s %llx%s\n", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()),
                         static_cast<void*>(&c), qPrintable(methodIds().key(rpc.id, QString::number(rpc.id, 16))),
                         static_cast<unsigned long long>(rpc.msgId), replaying_ ? " late" : "");
        if (replaying_)
            return false;
        if (rpc.id == tg::ChannelsDeleteMessagesRequest::kId)
            noteDeletes(rpc);
        qsizetype at = 0;
        while (at < faults_.size() && faults_[at].method != QLatin1String("*") &&
               methodIds().value(faults_[at].method) != rpc.id)
            ++at;
        if (at == faults_.size())
            return false;
        const Fault f = faults_.takeAt(at);
        if (trace_)
            std::fprintf(stderr, "dc fault %s %s\n", f.kind.constData(), f.value.constData());
        if (f.kind == "close") {
            c.close();
        } else if (f.kind == "lost" || f.kind == "held") {
            // Carried out as usual; only its answer meets the fault.
            if (f.kind == "lost")
                c.loseReply(rpc.msgId);
            else
                c.holdReply(rpc.msgId, std::chrono::milliseconds(f.value.toInt()));
            return false;
        } else if (f.kind == "error") {
            c.replyRpcError(rpc.msgId, f.value.toInt(), f.name);
        } else if (f.kind == "flood") {
            c.replyRpcError(rpc.msgId, 420, "FLOOD_WAIT_" + f.value);
        } else if (f.kind == "refuse") {
            c.replyRpcError(rpc.msgId, 400, f.value);
        } else {
            QTimer::singleShot(f.value.toInt(), [this, guard = QPointer<FakeDcConnection>(&c), rpc] {
                if (!guard)
                    return;
                replaying_ = true;
                guard->serveRpc(rpc);
                replaying_ = false;
            });
        }
        return true;
    }

    // When each message was asked to go, for a failing run's report.
    void noteDeletes(const Rpc& rpc) {
        TlDecoder d(rpc.body);
        d.readUint32();
        decodeObject(d); // the channel
        d.readUint32();  // vector
        for (std::int32_t i = 0, n = d.readInt32(); i < n; ++i)
            deleted_.append({d.readInt32(), QDateTime::currentMSecsSinceEpoch()});
    }

    FakeCluster cluster_{{kDc}};
    FakeChannels channels_;
    std::int64_t channel_ = 0;
    QList<Fault> faults_;
    QList<std::pair<std::int32_t, qint64>> deleted_;
    // Not running: no outage.
    QDeadlineTimer outage_{QDeadlineTimer::Forever};
    bool replaying_ = false;
    // Every call on stderr, for a failing run looked at by hand.
    const bool trace_ = qEnvironmentVariableIsSet("KELPBOX_FAKE_DC_TRACE");
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Server server;
    const auto input = kelpbox::testing::readStdinLines([&server](const QByteArray& line) {
        try {
            const QByteArray answer = server.control(line.split(' '));
            sayLine(answer.isEmpty() ? QByteArray("ok") : "ok " + answer);
        } catch (const std::exception& e) {
            sayLine(QByteArray("err ") + e.what());
        }
    });
    sayLine("listening " + QByteArray::number(server.port()));
    return app.exec();
}
