#pragma once

// Several loopback data centres of one service in one process, each on its
// own port with its own key store, sharing one account: sign-in by code and
// by a two-step password checked by SRP on the server side, log-out,
// exported and imported authorisations, and the file methods with the
// limits, migrations, flood waits, expired references and CDN redirects of
// the service. Calls can be scripted to fail, or to be carried out with
// their answers lost or late.

#include "support/fake_dc/fake_dc.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace korallo::testing {

class FakeCluster {
public:
    // Data centres `dcIds`; the first is the account's. `cdnDc` (0: none)
    // serves CDN chunks and needs no authorisation.
    explicit FakeCluster(QList<int> dcIds = {2, 4}, int cdnDc = 0);
    ~FakeCluster();

    FakeDataCentre& dc(int id);
    QList<int> dcIds() const;
    // Every DC id to its own data centre; the test key.
    ServiceConfig serviceConfig() const;

    // The account.
    QString phone = QStringLiteral("+100200300");
    QString code = QStringLiteral("12345");
    // A non-empty password turns on the two-step check.
    void setPassword(const QString& password);
    bool hasPassword() const { return !password_.isEmpty(); }
    // Marks a key as signed in (as a finished sign-in would).
    void authorise(const QByteArray& key) { authorised_.insert(key); }
    // The service forgets a key's sign-in.
    void revoke(const QByteArray& key) { authorised_.remove(key); }
    // Served before everything else, signed in or not: true when it answered.
    // What a signed-out key may call (login tokens) is added through this; the
    // rest of an added service goes to each data centre's RPC handler.
    std::function<bool(int dcId, FakeDcConnection&, const Rpc&)> beforeSignIn;
    // Off: an imported authorisation is answered but signs nothing in.
    bool signInImports = true;
    // Off: requests from keys that are not signed in are served as well.
    bool requireSignIn = true;
    bool isAuthorised(const QByteArray& key) const { return authorised_.contains(key); }
    // A data centre loses its auth keys (and with them their sign-ins): the
    // transport error -404 answers them from now on.
    void forgetKeys(int dcId);
    // The service ends the session, then the data centre loses its keys:
    // the file chunks asked of `dcId` under a key that is not signed in are
    // held for a moment; then the one at the largest offset is answered
    // AUTH_KEY_UNREGISTERED, and a moment later the data centre loses every
    // key, so the others meet -404 after the session has ended. Once.
    void endSessionThenForgetKeys(int dcId);
    int exports() const { return exports_; }
    int imports() const { return imports_; }
    int passwordChecks() const { return passwordChecks_; }
    int logOuts() const { return logOuts_; }

    // What the next calls of a method meet, one fault per call in the order given.
    struct RpcFault {
        enum class Kind { Error, LoseReply, HoldReply, ForgetKeys, BadTime };
        Kind kind = Kind::Error;
        int code = 500;
        QByteArray name = "RPC_CALL_FAIL";
        std::chrono::milliseconds hold{0};

        // An RPC error instead of an answer.
        static RpcFault error(int code, QByteArray name);
        // Carried out; the answer is lost with the connection.
        static RpcFault loseReply();
        // Carried out; the answer comes `hold` later.
        static RpcFault holdReply(std::chrono::milliseconds hold);
        // The data centre that gets the call loses every key it has (and
        // their sign-ins) as it arrives: -404 answers the call and all
        // that follow under those keys.
        static RpcFault forgetKeys();
        // Turned away for its message id's time (bad_msg_notification `code`, 16 or 17).
        static RpcFault badTime(int code);
    };
    void fault(std::uint32_t method, RpcFault fault, int times = 1);
    int faultsLeft() const { return int(faults_.size()); }
    void clearFaults() { faults_.clear(); }

    // Uploads. Each data centre keeps the parts sent to it: a file is sent
    // from the parts that the data centre taking the send holds.
    struct UploadedFile {
        QMap<int, QByteArray> parts;
        bool big = false;
        int totalParts = 0;
        QSet<const FakeDcConnection*> connections;
    };
    // The file's parts on any data centre that has some (the first by id).
    const UploadedFile* upload(std::int64_t fileId) const;
    const UploadedFile* upload(int dcId, std::int64_t fileId) const;
    // Drops uploaded bytes as they come (counts are still kept).
    bool keepUploadBytes = true;
    // The part answers FLOOD_WAIT_<seconds> once.
    QHash<int, int> floodOnPart;
    // The part answers this 400 error every time.
    QHash<int, QByteArray> failPart;
    int partRequests() const { return partRequests_; }
    int smallPartRequests() const { return smallParts_; }
    int bigPartRequests() const { return bigParts_; }

    // Stored documents, read by upload.getFile with an inputDocumentFileLocation.
    struct Document {
        int dc = 2;
        QByteArray bytes;
        QByteArray fileReference = QByteArrayLiteral("ref-1");
        bool viaCdn = false;
        // When above 0, the document is this long and its bytes are syntheticBytes().
        std::int64_t synthetic = 0;
        // The CDN asks for a re-upload before its first chunk.
        bool reuploadFirst = false;
        // The CDN's first answer has a corrupted byte.
        bool corruptFirst = false;
        // Above 0: the file reference expires after every this many chunks served.
        int expireEvery = 0;
        int chunksServed = 0;
    };
    // Bytes [offset, offset + length) of a made-up file, made on demand.
    static QByteArray syntheticBytes(std::int64_t offset, std::int64_t length);
    void addDocument(std::int64_t id, Document document) { documents_[id] = std::move(document); }
    // The document's file reference expires now: a new one is handed out from here on.
    void expireReference(std::int64_t id);
    // Above 0: every document without a lifetime of its own gets a new
    // reference after every this many chunks served.
    int referencesExpireEvery = 0;
    Document& document(std::int64_t id) { return documents_[id]; }
    // getFile requests per DC, with their offsets.
    const QList<std::int64_t>& getFileOffsets(int dcId) { return getFileOffsets_[dcId]; }
    int getFileRequests() const { return getFileRequests_; }
    int refusedReferences() const { return refusedReferences_; }
    int cdnReuploads() const { return cdnReuploads_; }
    int cdnHashRequests() const { return cdnHashRequests_; }
    // The largest number of getFile requests waiting for an answer at once.
    int maxGetFileInFlight() const { return maxInFlight_; }
    // Holds getFile answers while set; released when cleared.
    void setHoldAnswers(bool hold);

private:
    bool serve(int dcId, FakeDcConnection& c, const Rpc& rpc);
    bool serveAccount(int dcId, FakeDcConnection& c, const Rpc& rpc);
    bool serveFiles(int dcId, FakeDcConnection& c, const Rpc& rpc);
    void answerGetFile(int dcId, FakeDcConnection& c, const Rpc& rpc);
    static QByteArray slice(const Document& doc, std::int64_t offset, std::int64_t length);

    // Holds a chunk for endSessionThenForgetKeys; true when it took it.
    bool holdForSessionEnd(int dcId, FakeDcConnection& c, const Rpc& rpc);
    void endSessionThenForget();

    std::map<int, std::unique_ptr<FakeDataCentre>> dcs_;
    QList<std::pair<std::uint32_t, RpcFault>> faults_;
    int cdnDc_ = 0;
    QSet<QByteArray> authorised_;
    // A code signs in once; sending a new one makes it good again.
    bool codeSpent_ = false;
    QHash<std::int64_t, QByteArray> exported_;
    int exports_ = 0;
    int imports_ = 0;
    int passwordChecks_ = 0;
    int logOuts_ = 0;
    // Two-step password (SRP): the verifier and the current server secret.
    QString password_;
    QByteArray salt1_, salt2_, verifier_, b_, srpB_;
    std::int64_t srpId_ = 0;
    std::map<std::pair<int, std::int64_t>, UploadedFile> uploads_;
    int partRequests_ = 0;
    int smallParts_ = 0;
    int bigParts_ = 0;
    std::map<std::int64_t, Document> documents_;
    QHash<int, QList<std::int64_t>> getFileOffsets_;
    int getFileRequests_ = 0;
    int refusedReferences_ = 0;
    int cdnReuploads_ = 0;
    int cdnHashRequests_ = 0;
    int inFlight_ = 0;
    int maxInFlight_ = 0;
    bool hold_ = false;
    struct Held {
        int dcId;
        QPointer<FakeDcConnection> connection;
        Rpc rpc;
    };
    QList<Held> held_;
    // endSessionThenForgetKeys: its data centre (0: off) and the chunks it holds.
    int sessionEndDc_ = 0;
    QList<Held> heldForSessionEnd_;
    // Gone with the cluster: its timers do nothing after it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // CDN redirects: token -> document, with the chunk encryption.
    struct CdnFile {
        std::int64_t document = 0;
        QByteArray key, iv;
    };
    QHash<QByteArray, CdnFile> cdnFiles_;
};

} // namespace korallo::testing
