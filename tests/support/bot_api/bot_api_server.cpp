/*
 * Plays the Telegram Bot API over HTTP on the local host, with chats, messages, files and updates
 * kept in memory. onConnection registers a socket in open_, onReadable cuts its bytes into
 * requests, and handle sorts them by path into control calls, file downloads and bot methods.
 * Downloads and bot methods pass flood control and then the planned faults before they are served;
 * control calls, which set up and steer the server, pass neither. A getUpdates with nothing to
 * give can be parked in polls_ until queueUpdate brings something. The state has no locks and
 * relies on one event loop.
 */
#include "bot_api/bot_api_server.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>


namespace kelpbox::testing {

// A getUpdates request that waits for an update. The socket pointer turns null when the socket is
// deleted, and the timer belongs to the poll, so removing the poll also cancels its timeout.
struct BotApiServer::PendingPoll {
    QPointer<QTcpSocket> socket;
    std::int64_t offset = 0;
    int limit = 100;
    std::unique_ptr<QTimer> timer;
};

namespace {

// Takes a JSON integer or its decimal text, because form fields and query items arrive as strings:
// 42 and "42" both give 42. Text that isn't a whole number, a fraction or another type counts as
// absent, so the caller's default applies.
std::optional<std::int64_t> intParam(const Json& params, const char* key) {
    auto it = params.find(key);
    if (it == params.end())
        return std::nullopt;
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    if (it->is_string()) {
        bool ok = false;
        const qlonglong v = QString::fromStdString(it->get<std::string>()).toLongLong(&ok);
        if (ok)
            return v;
    }
    return std::nullopt;
}

// Gives a null string when the key is absent or holds something other than text, so callers can't
// tell these two apart.
QString textParam(const Json& params, const char* key) {
    auto it = params.find(key);
    return it != params.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// A list parameter sent as JSON, or as JSON text inside a form field.
Json listParam(const Json& params, const char* key) {
    auto it = params.find(key);
    if (it == params.end())
        return Json();
    // Parses without exceptions: bad text gives a discarded value, which is neither an array nor
    // an object and so fails the callers' shape checks.
    if (it->is_string())
        return Json::parse(it->get<std::string>(), nullptr, false);
    return *it;
}

// A status without its own words here, such as 500, gets a filler, so the status line still has
// all its parts.
QByteArray reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 502: return "Bad Gateway";
    default: return "Status";
    }
}

// Reads the quoted text after key=" and undoes backslash escapes, so name="a\"b" gives a"b. The
// first match counts, so reading "name" relies on name= standing before filename= in the header. A
// missing key gives an empty value.
QByteArray quotedValue(const QByteArray& header, const QByteArray& key) {
    const QByteArray marker = key + "=\"";
    const qsizetype at = header.indexOf(marker);
    if (at < 0)
        return {};
    QByteArray value;
    for (qsizetype i = at + marker.size(); i < header.size(); ++i) {
        if (header[i] == '\\' && i + 1 < header.size()) {
            value += header[++i];
            continue;
        }
        if (header[i] == '"')
            break;
        value += header[i];
    }
    return value;
}

// A part with a fileName is an uploaded file, even when that name is empty; one without it is a
// plain field.
struct FormPart {
    QByteArray name;
    std::optional<QByteArray> fileName;
    QByteArray body;
};

// Splits a multipart body at its boundary. Part bodies are searched for nothing but the boundary,
// so they may hold binary data. When a head or the next boundary is missing, it stops and gives
// the parts read so far.
QList<FormPart> parseForm(const QByteArray& body, QByteArray boundary) {
    // The header may give the boundary in quotes, while the body uses it bare.
    if (boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    QList<FormPart> parts;
    qsizetype at = body.indexOf(delimiter);
    while (at >= 0) {
        qsizetype start = at + delimiter.size();
        // Two dashes right after the delimiter mark the end of the form.
        if (body.mid(start, 2) == "--")
            break;
        start += 2; // CRLF after the delimiter
        const qsizetype headEnd = body.indexOf("\r\n\r\n", start);
        if (headEnd < 0)
            break;
        // The line break before a delimiter belongs to the delimiter. Searching for both together
        // keeps it out of the file's bytes, which must match what the client sent. An empty part
        // is found at headEnd + 4 and gets length 0.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headEnd + 4);
        if (next < 0)
            break;
        FormPart part;
        for (const QByteArray& line : body.mid(start, headEnd - start).split('\n')) {
            // The split at the line feed leaves a carriage return at the end, which trimming
            // removes.
            const QByteArray l = line.trimmed();
            if (l.toLower().startsWith("content-disposition:")) {
                part.name = quotedValue(l, "name");
                if (l.contains("filename=\""))
                    part.fileName = quotedValue(l, "filename");
            }
        }
        part.body = body.mid(headEnd + 4, next - headEnd - 4);
        parts.append(std::move(part));
        // Steps over the line break, so the next round starts on the delimiter itself.
        at = next + 2;
    }
    return parts;
}

} // namespace

// An error answer in the API's own JSON form; kind keeps its default. retryAfter, when set, goes
// into the answer's parameters.
BotApiServer::Fault BotApiServer::Fault::error(int status, QString description, std::optional<int> retryAfter) {
    Fault f;
    f.status = status;
    f.description = std::move(description);
    f.retryAfter = retryAfter;
    return f;
}

// An answer that holds {"ok": false} and neither code nor description; applyFault sends it with
// status 400.
BotApiServer::Fault BotApiServer::Fault::bare() {
    Fault f;
    f.withCode = false;
    return f;
}

// Leaves rawBody null, which makes applyFault build an error page from the status, as a proxy in
// front of the service would send.
BotApiServer::Fault BotApiServer::Fault::htmlPage(int status) {
    Fault f;
    f.kind = Kind::html;
    f.status = status;
    return f;
}

BotApiServer::Fault BotApiServer::Fault::closeConnection() {
    Fault f;
    f.kind = Kind::close;
    return f;
}

BotApiServer::Fault BotApiServer::Fault::garbageAnswer() {
    Fault f;
    f.kind = Kind::garbage;
    return f;
}

// Sends half of an answer at once and the rest after the delay. The request itself isn't carried
// out; the answer is an empty list whatever the method.
BotApiServer::Fault BotApiServer::Fault::slow(std::chrono::milliseconds delay) {
    Fault f;
    f.kind = Kind::slowBody;
    f.delay = delay;
    return f;
}

// Unlike slow, the request is carried out at once, and its true answer comes whole after the
// delay.
BotApiServer::Fault BotApiServer::Fault::late(std::chrono::milliseconds delay) {
    Fault f;
    f.kind = Kind::delayed;
    f.delay = delay;
    return f;
}

// The negative delay is a mark: answerAfter then sets no timer and keeps the answer until
// releaseHeld.
BotApiServer::Fault BotApiServer::Fault::heldBack() {
    Fault f;
    f.kind = Kind::delayed;
    f.delay = std::chrono::milliseconds(-1);
    return f;
}

// The client gets no byte and the connection stays open, so just its own timeout can end the wait.
// The request isn't carried out.
BotApiServer::Fault BotApiServer::Fault::stallForever() {
    Fault f;
    f.kind = Kind::stall;
    return f;
}

// The head and half of the body arrive, then nothing more, although the head promises the full
// length.
BotApiServer::Fault BotApiServer::Fault::stallInBody() {
    Fault f;
    f.kind = Kind::stallBody;
    return f;
}

// The request takes effect and then the connection drops, so the client can't tell whether it was
// carried out.
BotApiServer::Fault BotApiServer::Fault::replyLost() {
    Fault f;
    f.kind = Kind::lostReply;
    return f;
}

// A chunk below 1 is raised to 1: with 0 the count of sent bytes would stand still and the timer
// would tick on without end.
BotApiServer::Fault BotApiServer::Fault::trickled(std::chrono::milliseconds delay, int chunk) {
    Fault f;
    f.kind = Kind::trickle;
    f.delay = delay;
    f.chunk = std::max(chunk, 1);
    return f;
}

// Shares the html kind, and so its text/html content type, but sends the given bytes. An empty
// body that isn't null goes out empty; a null one falls back to the built page.
BotApiServer::Fault BotApiServer::Fault::raw(int status, QByteArray body) {
    Fault f;
    f.kind = Kind::html;
    f.status = status;
    f.rawBody = std::move(body);
    return f;
}

BotApiServer::BotApiServer(QString token, QObject* parent) : QObject(parent), token_(std::move(token)) {
    connect(&server_, &QTcpServer::newConnection, this, &BotApiServer::onConnection);
}

// The sockets are children of server_ and die with it, after this body has run. Cutting their
// signals first keeps a late disconnected from reaching handlers that use polls_ and open_.
BotApiServer::~BotApiServer() {
    polls_.clear();
    for (auto& [socket, c] : open_)
        QObject::disconnect(socket, nullptr, this, nullptr);
    open_.clear();
}

// Listens on the loopback address alone. Port 0 lets the system choose a free one, which port()
// then tells.
bool BotApiServer::listen(quint16 port) { return server_.listen(QHostAddress::LocalHost, port); }

void BotApiServer::close() {
    server_.close();
    polls_.clear();
    // abort() emits disconnected, and its handler erases the socket from open_. Collecting the
    // sockets first keeps the loop from running over a map that changes under it.
    QList<QTcpSocket*> sockets;
    for (auto& [socket, c] : open_)
        sockets.append(socket);
    for (QTcpSocket* socket : sockets)
        socket->abort();
}

quint16 BotApiServer::port() const { return server_.serverPort(); }
QString BotApiServer::endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

void BotApiServer::addPrivateChat(std::int64_t userId, QString firstName, QString lastName) {
    Json chat = {{"id", userId}, {"first_name", toStd(firstName)}};
    if (!lastName.isEmpty())
        chat["last_name"] = toStd(lastName);
    chat["type"] = "private";
    // Replaces just the description, so adding a chat again keeps its messages, records and
    // administrators.
    chats_[userId].json = chat;
}

void BotApiServer::addGroup(std::int64_t chatId, QString title, QString type) {
    chats_[chatId].json = {{"id", chatId}, {"title", toStd(title)}, {"type", toStd(type)}};
}

void BotApiServer::addChannel(std::int64_t chatId, QString title) {
    chats_[chatId].json = {{"id", chatId}, {"title", toStd(title)}, {"type", "channel"}};
}

void BotApiServer::setAdministrators(std::int64_t chatId, QList<User> admins) { chats_[chatId].admins = admins; }

Json BotApiServer::chatJson(std::int64_t chatId) const {
    auto it = chats_.find(chatId);
    return it == chats_.end() ? Json() : it->second.json;
}

// Stores the bytes under a new id and a download path that keeps the name's last extension. As
// file number 7, "a.tar.gz" gets an id ending in 000007 and the path documents/file_7.gz; a name
// without a dot gets no extension.
QString BotApiServer::addFile(QByteArray bytes, QString fileName) {
    const std::int64_t n = nextFile_++;
    const QString id = QStringLiteral("BQACAgIAAxkBAAI%1").arg(n, 6, 10, QLatin1Char('0'));
    StoredFile f;
    // The size must be taken before the next line moves the bytes away.
    f.size = bytes.size();
    f.bytes = std::move(bytes);
    f.uniqueId = QStringLiteral("AgAD%1").arg(n);
    f.path = QStringLiteral("documents/file_%1%2").arg(n).arg(
        fileName.contains(QLatin1Char('.')) ? fileName.mid(fileName.lastIndexOf(QLatin1Char('.'))) : QString());
    // Maps the path back to the id for serveFile, and must come before f is moved into files_.
    fileByPath_[f.path] = id;
    files_[id] = std::move(f);
    return id;
}

// For an unknown id these three give empty values, since value() falls back to a default
// StoredFile.
QByteArray BotApiServer::fileBytes(const QString& fileId) const { return files_.value(fileId).bytes; }
QString BotApiServer::fileUniqueId(const QString& fileId) const { return files_.value(fileId).uniqueId; }
QString BotApiServer::filePath(const QString& fileId) const { return files_.value(fileId).path; }

Json BotApiServer::documentObject(const QString& fileId, QString mime) const {
    const StoredFile f = files_.value(fileId);
    Json doc = Json::object();
    // The stored path yields a name like file_7.pdf. Callers that know the sender's file name
    // write it over this one.
    doc["file_name"] = toStd(f.path.section(QLatin1Char('/'), -1));
    doc["mime_type"] = toStd(mime);
    doc["file_id"] = toStd(fileId);
    doc["file_unique_id"] = toStd(f.uniqueId);
    doc["file_size"] = f.size;
    return doc;
}

namespace {
// A real JPEG (16 × 12, one colour), as the service's photo sizes are: an app
// that shows them must be able to decode them. A comment segment after the
// start marker tells the sizes apart.
QByteArray photoBytes(int width) {
    // The length is given because the data holds zero bytes, at which a plain string would end.
    // The array refers to the literal without copying it.
    static const QByteArray jpeg = QByteArray::fromRawData(
    "\xff\xd8\xff\xe0\x00\x10\x4a\x46\x49\x46\x00\x01\x02\x00\x00\x01\x00\x01\x00\x00\xff\xfe\x00\x10"
    "\x4c\x61\x76\x63\x35\x39\x2e\x33\x37\x2e\x31\x30\x30\x00\xff\xdb\x00\x43\x00\x08\x14\x14\x17\x14"
    "\x17\x1b\x1b\x1b\x1b\x1b\x1b\x20\x1e\x20\x21\x21\x21\x20\x20\x20\x20\x21\x21\x21\x24\x24\x24\x2a"
    "\x2a\x2a\x24\x24\x24\x21\x21\x24\x24\x28\x28\x2a\x2a\x2e\x2f\x2e\x2b\x2b\x2a\x2b\x2f\x2f\x32\x32"
    "\x32\x3c\x3c\x39\x39\x46\x46\x48\x56\x56\x67\xff\xc4\x00\x4c\x00\x01\x01\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x04\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x03\x06\x10\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x11"
    "\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xc0\x00\x11\x08\x00\x0c"
    "\x00\x10\x03\x01\x22\x00\x02\x11\x00\x03\x11\x00\xff\xda\x00\x0c\x03\x01\x00\x02\x11\x03\x11\x00"
    "\x3f\x00\x88\x03\x25\x9f\xff\xd9", 224);
    // A JPEG comment is FF FE, then a two-byte length, high byte first, that counts itself, then
    // the text. For width 320 the text "size 320" has 8 bytes, so the length is 10, or 00 0A.
    const QByteArray note = QByteArrayLiteral("size ") + QByteArray::number(width);
    QByteArray comment("\xff\xfe", 2);
    comment.append(char((note.size() + 2) >> 8)).append(char((note.size() + 2) & 0xff)).append(note);
    return jpeg.left(2) + comment + jpeg.mid(2);
}
} // namespace

// Stores each width as a file of its own, so each size has its own ids and bytes. The stated
// height follows the picture's 4:3 shape, 320 giving 240, though the picture itself stays 16 × 12.
Json BotApiServer::photoSizes(const QList<int>& widths) {
    Json sizes = Json::array();
    for (int w : widths) {
        const QByteArray bytes = photoBytes(w);
        const QString id = addFile(bytes, QStringLiteral("photo.jpg"));
        sizes.push_back({{"file_id", toStd(id)},
                         {"file_unique_id", toStd(fileUniqueId(id))},
                         {"file_size", bytes.size()},
                         {"width", w},
                         {"height", w * 3 / 4}});
    }
    return sizes;
}

// Describes a file of whatever size without storing a byte: the id isn't entered in files_, so
// getFile refuses it. It draws its number from the same counter as addFile.
Json BotApiServer::bigFileObject(std::int64_t size, QString fileName) {
    const std::int64_t n = nextFile_++;
    Json doc = Json::object();
    if (!fileName.isEmpty())
        doc["file_name"] = toStd(fileName);
    doc["mime_type"] = "video/mp4";
    doc["file_id"] = toStd(QStringLiteral("BAACAgIAAxkBAAI%1").arg(n));
    doc["file_unique_id"] = toStd(QStringLiteral("AgADbig%1").arg(n));
    doc["file_size"] = size;
    return doc;
}

Json BotApiServer::botUser() const {
    return {{"id", kBotId}, {"is_bot", true}, {"first_name", "Kelp Test"}, {"username", toStd(botUsername())}};
}

Json BotApiServer::userJson(std::int64_t id, const QString& firstName) const {
    return {{"id", id}, {"is_bot", false}, {"first_name", toStd(firstName)}};
}

// New messages of each kind end up here. It gives the message its id and date, files it in the
// chat and opens its record with who is acting and by which method. It queues no update; that is
// left to the callers.
Json BotApiServer::storeMessage(std::int64_t chatId, Json fields) {
    Chat& chat = chats_[chatId];
    // A chat that was not added before, or has just its administrators set, becomes a private
    // chat.
    if (chat.json.is_null())
        chat.json = {{"id", chatId}, {"first_name", "User"}, {"type", "private"}};
    Json message = Json::object();
    message["message_id"] = chat.nextMessageId++;
    for (auto& [key, value] : fields.items())
        message[key] = value;
    // Set after the copied fields, so a chat or date taken over from another message can't
    // survive.
    message["chat"] = chat.json;
    // A counter, not the real time: each message gets a later date than the one before, however
    // fast they come. The record's madeAt below holds the real time.
    message["date"] = clock_++;
    // Read back from the message, since a message_id among the fields would have replaced the
    // counted one.
    const std::int64_t id = message["message_id"].get<std::int64_t>();
    chat.messages[id] = message;
    chat.records[id] = Record{actor_, madeWith_, QDateTime::currentMSecsSinceEpoch(), {}, {}, {}, {}, {}, {}, {}};
    return message;
}

// Notes in the message's record that it now holds these bytes. The number runs across the whole
// server, so versions of different messages can be put in order; the hash is cut to 16 hex digits,
// enough to compare contents.
void BotApiServer::carries(std::int64_t chatId, std::int64_t messageId, const QByteArray& bytes) {
    recordOf(chatId, messageId)
        .versions.append({++versions_, QDateTime::currentMSecsSinceEpoch(),
                          QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16))});
}

void BotApiServer::erase(std::int64_t chatId, std::int64_t messageId) {
    Chat& chat = chats_[chatId];
    // The record outlives the message and names who deleted it. Deleting once more finds no
    // message, so the first name stays.
    if (chat.messages.erase(messageId) && chat.records.count(messageId))
        chat.records[messageId].deletedBy = actor_;
}

const std::map<std::int64_t, BotApiServer::Record>& BotApiServer::records(std::int64_t chatId) const {
    // The function returns a reference, so an unknown chat needs an empty map that outlives the
    // call.
    static const std::map<std::int64_t, Record> none;
    const auto chat = chats_.find(chatId);
    return chat == chats_.end() ? none : chat->second.records;
}

// Forwards a message inside its own chat and gives the new id, or 0 when there is no such message.
// A fromUserId of 0 leaves the sender null, and forward then names the bot, except in a channel,
// which posts as itself.
std::int64_t BotApiServer::forwardWithin(std::int64_t chatId, std::int64_t messageId, std::int64_t fromUserId,
                                         bool asUpdate) {
    Chat& chat = chats_[chatId];
    if (!chat.messages.count(messageId))
        return 0;
    const Json from = fromUserId ? userJson(fromUserId, QStringLiteral("User %1").arg(fromUserId)) : Json();
    Json message = forward(chatId, chatId, chat.messages[messageId], from);
    // Read before the message is moved into the update.
    const std::int64_t id = message["message_id"].get<std::int64_t>();
    if (asUpdate)
        queueUpdate(chat.json.value("type", "") == "channel" ? "channel_post" : "message", std::move(message));
    return id;
}

// Adds a message as history: no update is queued, so a client finds it by its id and not through
// getUpdates. In a channel it is signed by the channel, elsewhere by the first administrator, or
// by a default user when there is none.
std::int64_t BotApiServer::olderPost(std::int64_t chatId, Json content) {
    const Chat& chat = chats_[chatId];
    if (chat.json.value("type", "") == "channel")
        content["sender_chat"] = chat.json;
    else
        content["from"] = userJson(chat.admins.value(0).id, QStringLiteral("Owner"));
    return storeMessage(chatId, std::move(content))["message_id"].get<std::int64_t>();
}

void BotApiServer::fill(std::int64_t chatId, int count, std::int64_t firstId, int forwardEvery) {
    Chat& chat = chats_[chatId];
    // Raises the next id to firstId but doesn't lower it, so ids already given out aren't used
    // again.
    chat.nextMessageId = std::max(chat.nextMessageId, firstId);
    const bool channel = chat.json.value("type", "") == "channel";
    std::int64_t last = 0;
    for (int i = 0; i < count; ++i) {
        // With forwardEvery 3, the rounds i = 2, 5 and 8 forward the message made just before. The
        // check on last covers the first round, which has nothing to forward: with 1, the first is
        // a post and each later one forwards its predecessor.
        if (forwardEvery > 0 && last && (i + 1) % forwardEvery == 0)
            last = forwardWithin(chatId, last, channel ? 0 : chat.admins.value(0).id);
        else
            last = olderPost(chatId, {{"text", toStd(QStringLiteral("older post %1").arg(i))}});
    }
}

// Gives the update the next number, then tries the parked polls at once, so a waiting client hears
// of it without a timer.
void BotApiServer::queueUpdate(const char* kind, Json message) {
    updates_.push_back({{"update_id", nextUpdateId_++}, {kind, std::move(message)}});
    answerPolls();
}

std::int64_t BotApiServer::post(std::int64_t chatId, Json fields, const Json& content, const char* updateKind) {
    // The content is copied over the prepared fields, so a test can replace the sender by naming
    // it.
    for (auto& [key, value] : content.items())
        fields[key] = value;
    Json message = storeMessage(chatId, std::move(fields));
    const std::int64_t id = message["message_id"].get<std::int64_t>();
    // Without an update kind the message is stored silently, as with the bot's own messages, which
    // the service doesn't report back to the bot.
    if (updateKind)
        queueUpdate(updateKind, std::move(message));
    return id;
}

std::int64_t BotApiServer::userMessage(std::int64_t chatId, std::int64_t fromUserId, Json content) {
    const Json from = userJson(fromUserId, QStringLiteral("User %1").arg(fromUserId));
    return post(chatId, {{"from", from}}, content, "message");
}

std::int64_t BotApiServer::channelPost(std::int64_t chatId, Json content) {
    return post(chatId, {{"sender_chat", chats_[chatId].json}}, content, "channel_post");
}

// Makes a new chat under a new id and leaves the old one in place, marked with migratedTo, so that
// dispatch can refuse the old id and name the new one. Name and administrators go along; the
// messages stay behind.
std::int64_t BotApiServer::upgradeToSupergroup(std::int64_t groupId) {
    const std::int64_t id = nextSupergroup_--;
    Chat& old = chats_[groupId];
    Chat& now = chats_[id];
    now.json = old.json;
    now.json["id"] = id;
    now.json["type"] = "supergroup";
    now.admins = old.admins;
    old.migratedTo = id;
    // The service messages of the move, in both chats.
    const Json from = old.admins.isEmpty() ? botUser() : userJson(old.admins.first().id, old.admins.first().firstName);
    queueUpdate("message", storeMessage(groupId, {{"from", from}, {"migrate_to_chat_id", id}}));
    queueUpdate("message", storeMessage(id, {{"from", from}, {"migrate_from_chat_id", groupId}}));
    return id;
}

std::int64_t BotApiServer::botMessage(std::int64_t chatId, Json content) {
    return post(chatId, {{"from", botUser()}}, content, nullptr);
}

// Doesn't check that the message exists; dispatch does so for the bot. Pinning twice leaves one
// entry in the set but notes both times in the record.
void BotApiServer::pinMessage(std::int64_t chatId, std::int64_t messageId) {
    chats_[chatId].pinnedAll.insert(messageId);
    Record& record = recordOf(chatId, messageId);
    record.pinnedBy.append(actor_);
    record.pinnedAt.append(QDateTime::currentMSecsSinceEpoch());
}

void BotApiServer::unpinAll(std::int64_t chatId) {
    Chat& chat = chats_[chatId];
    // Notes who unpinned what just for messages that still exist. Pins of deleted ones go without
    // a trace when the set is cleared below.
    for (std::int64_t id : chat.pinnedAll)
        if (chat.messages.count(id)) {
            chat.records[id].unpinnedBy.append(actor_);
            chat.records[id].unpinnedAt.append(QDateTime::currentMSecsSinceEpoch());
        }
    chat.pinnedAll.clear();
}

// Also drops the pin, which erase alone leaves behind.
void BotApiServer::deleteMessage(std::int64_t chatId, std::int64_t messageId) {
    erase(chatId, messageId);
    chats_[chatId].pinnedAll.erase(messageId);
}

// The pinned message with the highest id, not the one pinned last: after pinning 9 and then 5 it
// is 9. If 9 is deleted without being unpinned, the check against messages skips it and gives 5.
std::optional<std::int64_t> BotApiServer::Chat::pinned() const {
    for (auto it = pinnedAll.rbegin(); it != pinnedAll.rend(); ++it)
        if (messages.count(*it))
            return *it;
    return std::nullopt;
}

// Empties files and messages but keeps the chats, their administrators and the id counters, so a
// message stored later doesn't take the id of a lost one.
void BotApiServer::clearStorage() {
    files_.clear();
    fileByPath_.clear();
    for (auto& [id, chat] : chats_) {
        chat.messages.clear();
        chat.pinnedAll.clear();
        chat.records.clear();
    }
}

QList<BotApiServer::Call> BotApiServer::callsOf(const QString& method) const {
    QList<Call> found;
    for (const Call& c : calls_)
        if (c.method == method)
            found.append(c);
    return found;
}

std::optional<Json> BotApiServer::message(std::int64_t chatId, std::int64_t messageId) const {
    auto chat = chats_.find(chatId);
    if (chat == chats_.end())
        return std::nullopt;
    auto it = chat->second.messages.find(messageId);
    if (it == chat->second.messages.end())
        return std::nullopt;
    return it->second;
}

QList<Json> BotApiServer::messages(std::int64_t chatId) const {
    QList<Json> list;
    auto chat = chats_.find(chatId);
    if (chat != chats_.end())
        for (const auto& [id, m] : chat->second.messages)
            list.append(m);
    return list;
}

std::optional<std::int64_t> BotApiServer::pinned(std::int64_t chatId) const {
    auto chat = chats_.find(chatId);
    return chat == chats_.end() ? std::nullopt : chat->second.pinned();
}

int BotApiServer::openLongPolls() const { return int(polls_.size()); }

void BotApiServer::setBotAccess(std::int64_t chatId, Access access) { chats_[chatId].botAccess = access; }

// Queues the fault once for each time; takeFault uses up one entry per matching request, in the
// order they were added.
void BotApiServer::fail(const QString& method, Fault fault, int times) {
    for (int i = 0; i < times; ++i)
        faults_.append({method, fault});
}

// Just arms it. The wait starts with the next request that matches, not now.
void BotApiServer::flood(const QString& method, int seconds) { floodArmed_ = std::pair{method, seconds}; }

// Gives the refusal for a request that meets flood control, or nothing when it may go on.
// floodArmed_ waits for its trigger; flood_ holds the start and end of a running wait, during
// which each method is refused, not just the one that set it off.
std::optional<BotApiServer::Reply> BotApiServer::flooded(const QString& method) {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    auto refusal = [](int wait) {
        Reply r;
        r.status = 429;
        r.body = jsonDump(Json{{"ok", false},
                               {"error_code", 429},
                               {"description", toStd(QStringLiteral("Too Many Requests: retry after %1").arg(wait))},
                               {"parameters", {{"retry_after", wait}}}});
        return r;
    };
    if (flood_ && now < flood_->second) {
        const auto since = duration_cast<milliseconds>(now - flood_->first);
        // Requests in the first 100 ms are refused but not logged, so those sent alongside the
        // triggering one don't count as calls made during the wait.
        if (since >= milliseconds(100))
            floodCalls_.append(FloodCall{method, qint64(since.count())});
        // Rounded up to whole seconds: with 2.3 s left the client is told 3, since 2 would bring
        // it back too early.
        return refusal(int(ceil<seconds>(flood_->second - now).count()));
    }
    if (floodArmed_ && (floodArmed_->first == method || floodArmed_->first == QLatin1String("*"))) {
        // Taking the value out disarms it, so one call of flood starts one wait.
        const int wait = std::exchange(floodArmed_, std::nullopt)->second;
        flood_ = std::pair{now, now + seconds(wait)};
        return refusal(wait);
    }
    return std::nullopt;
}

// Takes the first planned fault that fits the request. "*" fits each method; "acknowledge" fits a
// getUpdates that confirms earlier updates.
std::optional<BotApiServer::Fault> BotApiServer::takeFault(const QString& method, bool acknowledges) {
    // An outage comes before the planned faults and uses none of them up. It ends by itself when
    // its time has passed.
    if (outage_ && std::chrono::steady_clock::now() < *outage_)
        return Fault::closeConnection();
    for (qsizetype i = 0; i < faults_.size(); ++i) {
        if (faults_[i].first == method || faults_[i].first == QLatin1String("*") ||
            (acknowledges && faults_[i].first == QLatin1String("acknowledge"))) {
            Fault f = faults_[i].second;
            faults_.removeAt(i);
            return f;
        }
    }
    return std::nullopt;
}

void BotApiServer::onConnection() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++connections_;
        // Creates the connection's state before its signals are connected, as onReadable ignores a
        // socket that isn't in the map.
        open_[socket];
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Destroys the Connection, so code that holds a reference to it must look the socket
            // up again after whatever may have closed it.
            open_.erase(socket);
            // The service forgets a long poll whose client went away.
            polls_.remove_if([socket](const std::unique_ptr<PendingPoll>& poll) { return poll->socket == socket; });
            // The socket is still emitting this signal, so it may not be deleted on the spot.
            socket->deleteLater();
        });
        // Cuts as many new connections as cutNew_ says. It stands after the connects, so the
        // handler above cleans up this socket too.
        if (cutNew_ > 0) {
            // Before the request is read: the client may have sent it already, or be sending it.
            --cutNew_;
            ++cuts_;
            socket->abort();
        }
    }
}

// Collects bytes until a whole request is there and then hands it to handle. Data may come in
// pieces, so a parsed head is kept in the Connection between calls; it may also hold several
// requests, which the loop takes one by one.
void BotApiServer::onReadable(QTcpSocket* socket) {
    auto found = open_.find(socket);
    if (found == open_.end())
        return;
    Connection& c = found->second;
    c.buffer += socket->readAll();
    while (true) {
        if (!c.haveHead) {
            const qsizetype end = c.buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> lines = c.buffer.left(end).split('\n');
            // "POST /path HTTP/1.1" gives the method and the target. value() yields empty text for
            // a line that is too short.
            const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
            c.method = request.value(0);
            c.target = request.value(1);
            c.headers.clear();
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    c.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
            }
            c.headLength = end + 4;
            // The body's end is known from this header alone; without it the body counts as empty.
            c.bodyLength = c.headers.value("content-length", "0").toLongLong();
            c.haveHead = true;
            // Makes room for the whole request once, so a large upload doesn't regrow the buffer
            // with each piece.
            c.buffer.reserve(c.headLength + c.bodyLength);
        }
        if (c.buffer.size() < c.headLength + c.bodyLength)
            return;
        const QByteArray body = c.buffer.mid(c.headLength, c.bodyLength);
        c.buffer.remove(0, c.headLength + c.bodyLength);
        c.haveHead = false;
        // These are copies, because handle may abort the socket. That erases the Connection, and
        // references into it would dangle.
        const QByteArray method = c.method;
        const QByteArray target = c.target;
        const auto headers = c.headers;
        // Marks the connection as busy, so cutConnections spares it when it wants idle ones.
        // answered clears the mark.
        c.answering = true;
        handle(socket, method, target, headers, body);
        // If handle closed the socket, c no longer exists and the loop must not touch it again.
        if (open_.find(socket) == open_.end())
            return;
    }
}

// Routes one request. For downloads and bot methods the order is fixed: log the call, check flood
// control, take a fault, then serve it.
void BotApiServer::handle(QTcpSocket* socket, const QByteArray& httpMethod, const QByteArray& target,
                          const QMap<QByteArray, QByteArray>& headers, const QByteArray& body) {
    const QUrl url(QString::fromUtf8(target));
    const QString path = url.path(QUrl::FullyDecoded);
    const QString botPrefix = QStringLiteral("/bot") + token_ + QLatin1Char('/');
    const QString filePrefix = QStringLiteral("/file/bot") + token_ + QLatin1Char('/');

    if (path.startsWith(QLatin1String("/control/"))) {
        // Connections that steer the server are exempt from cutConnections, so a test can order a
        // cut and still get its answer.
        open_[socket].steering = true;
        Json params = body.isEmpty() ? Json::object() : Json::parse(body.constData(), nullptr, false);
        answer(socket, control(path.mid(9), params));
        return;
    }
    // Downloads are logged and faulted under the method name "file", the name a test gives to fail
    // or flood.
    if (path.startsWith(filePrefix)) {
        Call call;
        call.method = QStringLiteral("file");
        calls_.append(call);
        if (const auto refused = flooded(call.method))
            return answer(socket, *refused);
        std::optional<Fault> fault = takeFault(call.method);
        // A download changes nothing on the server, so there is nothing to carry out before the
        // connection drops.
        if (fault && fault->kind == Fault::Kind::lostReply)
            return socket->abort();
        // Late and trickled answers still need the true bytes and go on to serveFile. The other
        // kinds take the place of the answer.
        if (fault && fault->kind != Fault::Kind::delayed && fault->kind != Fault::Kind::trickle)
            return applyFault(socket, *fault);
        answerAfter(socket, serveFile(path.mid(filePrefix.size())), fault);
        return;
    }
    if (!path.startsWith(botPrefix)) {
        // A wrong token looks like this to a client.
        answer(socket, path.startsWith(QLatin1String("/bot")) ? error(401, QStringLiteral("Unauthorized"))
                                                              : error(404, QStringLiteral("Not Found")));
        return;
    }
    Call call;
    call.method = path.mid(botPrefix.size());
    call.params = Json::object();
    QMap<QString, QByteArray> files;
    const QByteArray contentType = headers.value("content-type");
    if (contentType.startsWith("application/json")) {
        call.params = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    } else if (contentType.startsWith("multipart/form-data")) {
        // The 9 skips the text "boundary=" itself.
        const qsizetype at = contentType.indexOf("boundary=");
        for (FormPart& part : parseForm(body, contentType.mid(at + 9))) {
            const QString name = QString::fromUtf8(part.name);
            if (part.fileName) {
                call.fileNames[name] = QString::fromUtf8(*part.fileName);
                // The size has to be read before the body is moved out on the next line.
                call.fileSizes[name] = part.body.size();
                files[name] = std::move(part.body);
            } else {
                // Form values stay text, numbers and lists too, which is why intParam and
                // listParam accept strings.
                call.params[toStd(name)] = part.body.toStdString();
            }
        }
    }
    // Added last, so a query item replaces a body field of the same name.
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        call.params[toStd(key)] = toStd(value);
    Q_UNUSED(httpMethod);
    // Logged before flood control and faults, so callsOf also counts requests that were refused.
    // sendDocument and editMessageMedia in dispatch read the file name from this last entry.
    calls_.append(call);
    if (const auto refused = flooded(call.method))
        return answer(socket, *refused);
    // A positive offset confirms the updates before it. Tests can fail just these requests by
    // planning a fault for "acknowledge".
    const bool acknowledges = call.method == QLatin1String("getUpdates") && intParam(call.params, "offset").value_or(0) > 0;
    std::optional<Fault> fault = takeFault(call.method, acknowledges);
    // Such a fault answers in place of the method, so the request has no effect on chats or
    // updates. The three exceptions are carried out first and differ in how the answer travels.
    if (fault && fault->kind != Fault::Kind::delayed && fault->kind != Fault::Kind::lostReply &&
        fault->kind != Fault::Kind::trickle)
        return applyFault(socket, *fault);
    bool deferred = false;
    // What the call does, the bot does.
    const QString actor = std::exchange(actor_, QStringLiteral("bot"));
    // storeMessage and the record keeping read both values, and both are put back after dispatch,
    // so what a test does directly isn't noted as the bot's.
    const QString madeWith = std::exchange(madeWith_, call.method);
    Reply reply = dispatch(socket, call.method, call.params, files, &deferred);
    actor_ = actor;
    madeWith_ = madeWith;
    if (fault && fault->kind == Fault::Kind::lostReply) {
        // Carried out; its answer is lost with the connection.
        socket->abort();
        return;
    }
    // A parked getUpdates has no answer yet; answerPolls or the poll's timer sends it later.
    if (!deferred)
        answerAfter(socket, reply, fault);
}

// Writes a reply whole, or in halves when slowDelay isn't 0. A positive delay sends the second
// half later; a negative one leaves it out for good. A socket that is gone or closing is ignored.
void BotApiServer::answer(QTcpSocket* socket, const Reply& reply, std::chrono::milliseconds slowDelay) {
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    const QByteArray head = headOf(reply);
    if (slowDelay.count() != 0) {
        const qsizetype half = reply.body.size() / 2;
        socket->write(head + reply.body.left(half));
        // Leaves the connection marked as answering, since the client is still owed the rest.
        if (slowDelay.count() < 0)
            return;
        // The client may hang up during the delay; the guard then turns null and the rest is
        // dropped.
        QPointer<QTcpSocket> guard(socket);
        const QByteArray rest = reply.body.mid(half);
        QTimer::singleShot(slowDelay, this, [this, guard, rest] {
            if (!guard)
                return;
            guard->write(rest);
            answered(guard);
        });
        return;
    }
    socket->write(head);
    socket->write(reply.body);
    answered(socket);
}

QByteArray BotApiServer::headOf(const Reply& reply) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    // Must be the full body size even if just half is sent now. The connection stays open, so the
    // client finds the end of the answer by this number.
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    head += "Connection: keep-alive\r\n\r\n";
    return head;
}

// Sends the head at once and then one chunk per tick: a body of 10 bytes in chunks of 4 goes out
// as 4, 4 and 2.
void BotApiServer::trickle(QTcpSocket* socket, const Reply& reply, std::chrono::milliseconds delay, int chunk) {
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    socket->write(headOf(reply));
    // The timer belongs to the connection: a client that gives up ends it.
    auto* tick = new QTimer(socket);
    // Kept outside the lambda, whose own copies can't be changed, so the count carries over from
    // tick to tick.
    auto sentBytes = std::make_shared<qsizetype>(0);
    connect(tick, &QTimer::timeout, this, [this, socket, tick, sentBytes, body = reply.body, chunk] {
        if (socket->state() != QAbstractSocket::ConnectedState)
            return tick->stop();
        socket->write(body.mid(*sentBytes, chunk));
        *sentBytes += chunk;
        if (*sentBytes < body.size())
            return;
        // The timer is in the middle of its own signal, so it is deleted later and just stopped
        // here.
        tick->deleteLater();
        tick->stop();
        answered(socket);
    });
    tick->start(delay);
}

// Looks the socket up instead of trusting it, as the connection may have been erased since the
// answer began.
void BotApiServer::answered(QTcpSocket* socket) {
    if (auto found = open_.find(socket); found != open_.end())
        found->second.answering = false;
}

// Drops connections without an answer, except those that steer the server. Idle means that no
// answer is owed and no part of a request has arrived.
void BotApiServer::cutConnections(bool idleOnly) {
    // Collected first, because abort() leads to the handler that erases from open_.
    QList<QTcpSocket*> cut;
    for (auto& [socket, c] : open_)
        if (!c.steering && (!idleOnly || (!c.answering && c.buffer.isEmpty())))
            cut.append(socket);
    cuts_ += int(cut.size());
    for (QTcpSocket* socket : cut)
        socket->abort();
}

// Removes planned faults, the outage, pending cuts and flood control with its log. Answers already
// held back stay until releaseHeld.
void BotApiServer::clearFaults() {
    faults_.clear();
    outage_.reset();
    cutNew_ = 0;
    floodArmed_.reset();
    flood_.reset();
    floodCalls_.clear();
}

// The reply was worked out before this call, so the request's effects are in place even while its
// answer is delayed.
void BotApiServer::answerAfter(QTcpSocket* socket, const Reply& reply, const std::optional<Fault>& late) {
    if (!late) {
        answer(socket, reply);
        return;
    }
    if (late->kind == Fault::Kind::trickle)
        return trickle(socket, reply, late->delay, late->chunk);
    QPointer<QTcpSocket> guard(socket);
    // Holds its own copy of the reply and a guarded socket, since it may run long after the caller
    // has returned.
    auto send = [this, guard, reply] {
        if (guard)
            answer(guard, reply);
    };
    // The mark set by heldBack: no timer, just a place in the queue.
    if (late->delay.count() < 0)
        held_.append(std::move(send));
    else
        QTimer::singleShot(late->delay, this, std::move(send));
}

void BotApiServer::releaseHeld() {
    // The list is emptied before the answers run, so one held back in the meantime waits for the
    // next release.
    for (const auto& answerNow : std::exchange(held_, {}))
        answerNow();
}

// Plays out a fault that stands in for the answer. handle keeps the kinds that need the real reply
// away from here.
void BotApiServer::applyFault(QTcpSocket* socket, const Fault& fault) {
    switch (fault.kind) {
    case Fault::Kind::close:
        socket->abort();
        return;
    case Fault::Kind::garbage:
        // What a client sees when something else (a TLS endpoint, say) answers.
        socket->write("\x15\x03\x03\x02\x02\x28 this is no HTTP status line\r\n\r\n");
        return;
    case Fault::Kind::html: {
        Reply r;
        r.status = fault.status;
        r.contentType = "text/html";
        // Null means that no body was given; an empty body set through raw is sent as it is.
        r.body = fault.rawBody.isNull()
                     ? "<html>\r\n<head><title>" + QByteArray::number(fault.status) + ' ' + reason(fault.status) +
                           "</title></head>\r\n<body>\r\n<center><h1>" + QByteArray::number(fault.status) + ' ' +
                           reason(fault.status) + "</h1></center>\r\n</body>\r\n</html>\r\n"
                     : fault.rawBody;
        answer(socket, r);
        return;
    }
    case Fault::Kind::delayed:   // answered by answerAfter once the request is carried out
    case Fault::Kind::trickle:
    case Fault::Kind::lostReply: // carried out, then the connection closes in handle()
    case Fault::Kind::stall:
        return;
    case Fault::Kind::slowBody:
    case Fault::Kind::stallBody: {
        // The method isn't run, so an empty list serves as the answer to cut in half.
        Reply r = ok(Json::array());
        // A body stalled for good: its second half never comes.
        answer(socket, r, fault.kind == Fault::Kind::stallBody ? std::chrono::milliseconds(-1) : fault.delay);
        return;
    }
    case Fault::Kind::reply: {
        Json body = {{"ok", false}};
        if (fault.withCode) {
            body["error_code"] = fault.status;
            if (!fault.description.isNull())
                body["description"] = toStd(fault.description);
            if (fault.retryAfter)
                body["parameters"] = {{"retry_after", *fault.retryAfter}};
        }
        Reply r;
        // The HTTP status repeats the error code; a bare answer has no code and goes out as 400.
        r.status = fault.withCode ? fault.status : 400;
        r.body = jsonDump(body);
        answer(socket, r);
        return;
    }
    }
}

BotApiServer::Reply BotApiServer::ok(Json result) {
    Reply r;
    r.body = jsonDump(Json{{"ok", true}, {"result", std::move(result)}});
    return r;
}

BotApiServer::Reply BotApiServer::error(int status, const QString& description) {
    Reply r;
    r.status = status;
    r.body = jsonDump(Json{{"ok", false}, {"error_code", status}, {"description", toStd(description)}});
    return r;
}

BotApiServer::Reply BotApiServer::serveFile(const QString& path) {
    auto id = fileByPath_.find(path);
    if (id == fileByPath_.end())
        return error(404, QStringLiteral("Not Found"));
    Reply r;
    r.contentType = "application/octet-stream";
    r.body = files_.value(*id).bytes;
    return r;
}

// Forgets what the offset confirms and gives up to limit updates from the rest. With updates 5, 6
// and 7, offset 7 drops 5 and 6, offset -1 keeps just 7, and 0 drops nothing. Updates given out
// stay queued, so a client that doesn't confirm them gets them again.
QList<Json> BotApiServer::takeUpdates(std::int64_t offset, int limit) {
    if (offset < 0) {
        // Keep the last -offset updates and forget every earlier one.
        while (std::int64_t(updates_.size()) > -offset)
            updates_.pop_front();
    } else if (offset > 0) {
        while (!updates_.empty() && updates_.front()["update_id"].get<std::int64_t>() < offset)
            updates_.pop_front();
    }
    QList<Json> list;
    for (const Json& u : updates_) {
        if (int(list.size()) >= limit)
            break;
        list.append(u);
    }
    return list;
}

// Tries each parked poll against the queue with the offset and limit it came with. A poll that
// would still get nothing stays parked.
void BotApiServer::answerPolls() {
    for (auto it = polls_.begin(); it != polls_.end();) {
        PendingPoll& poll = **it;
        const QList<Json> found = takeUpdates(poll.offset, poll.limit);
        if (found.isEmpty()) {
            ++it;
            continue;
        }
        Json list = Json::array();
        for (const Json& u : found)
            list.push_back(u);
        answer(poll.socket, ok(list));
        // Removing the poll destroys its timer too, so no empty answer can follow. erase gives the
        // next position to go on from.
        it = polls_.erase(it);
    }
}

Json BotApiServer::sendDocument(std::int64_t chatId, const QString& caption, const QString& name,
                                const QByteArray& bytes) {
    const QString id = addFile(bytes, name);
    Json doc = documentObject(id);
    // Replaces the name made from the storage path with the one the client sent.
    doc["file_name"] = toStd(name);
    Json fields = Json::object();
    if (chats_[chatId].json.value("type", "") == "channel")
        fields["sender_chat"] = chats_[chatId].json;
    else
        fields["from"] = botUser();
    fields["document"] = doc;
    if (!caption.isEmpty())
        fields["caption"] = toStd(caption);
    Json message = storeMessage(chatId, fields);
    // Needs the stored message's id, so it can run only after storeMessage has opened the record.
    carries(chatId, message["message_id"].get<std::int64_t>(), bytes);
    return message;
}

// Builds the forwarded message from the source's content and stores it as a new one. A document
// keeps its file_id, so no bytes are stored again.
Json BotApiServer::forward(std::int64_t chatId, std::int64_t fromChatId, const Json& source, Json from) {
    // The origin of a forward of a forward stays the first one.
    Json origin = source.value("forward_origin", Json());
    if (origin.is_null()) {
        const Json& fromChat = chats_[fromChatId].json;
        const std::int64_t date = source.value("date", std::int64_t{0});
        // A channel's origin names the post it came from, a message signed by a chat names that
        // chat, and other messages name their user.
        if (fromChat.value("type", "") == "channel")
            origin = {{"type", "channel"}, {"chat", fromChat}, {"message_id", source["message_id"]}, {"date", date}};
        else if (source.contains("sender_chat"))
            origin = {{"type", "chat"}, {"sender_chat", source["sender_chat"]}, {"date", date}};
        else
            origin = {{"type", "user"}, {"sender_user", source.value("from", Json::object())}, {"date", date}};
    }
    Json fields = Json::object();
    // Leaves out what belongs to the source alone: its id, sender, chat, dates, reply and
    // reaction. storeMessage sets the new id, chat and date.
    for (const auto& [key, value] : source.items())
        if (key != "message_id" && key != "from" && key != "chat" && key != "date" && key != "sender_chat" &&
            key != "reply_to_message" && key != "edit_date" && key != "kelp_reaction" && key != "kelp_reply_to")
            fields[key] = value;
    fields["forward_origin"] = origin;
    if (chats_[chatId].json.value("type", "") == "channel")
        fields["sender_chat"] = chats_[chatId].json;
    else
        fields["from"] = from.is_null() ? botUser() : from;
    return storeMessage(chatId, fields);
}

// Carries out one bot method. Refusals for a moved group or lost rights come first, whatever the
// method. When it sets deferred, the returned reply is empty and must not be sent.
BotApiServer::Reply BotApiServer::dispatch(QTcpSocket* socket, const QString& method, const Json& params,
                                           const QMap<QString, QByteArray>& files, bool* deferred) {
    auto knownChat = [this](std::optional<std::int64_t> id) { return id && chats_.count(*id) > 0; };
    const auto chatId = intParam(params, "chat_id");
    // A group that became a supergroup is refused under its old id, as the service does.
    for (const char* key : {"chat_id", "from_chat_id"}) {
        const auto named = intParam(params, key);
        const auto chat = named ? chats_.find(*named) : chats_.end();
        // The answer carries the new id, so a client can repeat the request there.
        if (chat != chats_.end() && chat->second.migratedTo) {
            Reply r;
            r.status = 400;
            r.body = jsonDump(Json{{"ok", false},
                                   {"error_code", 400},
                                   {"description", "Bad Request: group chat was upgraded to a supergroup chat"},
                                   {"parameters", {{"migrate_to_chat_id", *chat->second.migratedTo}}}});
            return r;
        }
    }

    // A chat that took the bot's rights or removed it refuses what the bot does there, as the service does.
    for (const char* key : {"chat_id", "from_chat_id"}) {
        const auto named = intParam(params, key);
        const auto chat = named ? chats_.find(*named) : chats_.end();
        if (chat == chats_.end() || chat->second.botAccess == Access::full)
            continue;
        const QString type = QString::fromStdString(chat->second.json.value("type", ""));
        if (chat->second.botAccess == Access::kicked)
            return error(403, QStringLiteral("Forbidden: bot was kicked from the %1 chat").arg(type));
        // Without rights the bot may still look at the chat and its administrators. The second
        // check refuses the chat acted upon, so a message can still be copied or forwarded out of
        // such a chat.
        const bool acts = method != QLatin1String("getChat") && method != QLatin1String("getChatAdministrators");
        if (acts && QLatin1String(key) == QLatin1String("chat_id"))
            return error(400, QStringLiteral("Bad Request: need administrator rights in the %1 chat").arg(type));
    }
    if (method == QLatin1String("getMe"))
        return ok(botUser());
    if (method == QLatin1String("deleteWebhook")) {
        webhook_ = false;
        return ok(true);
    }
    if (method == QLatin1String("getUpdates") && webhook_)
        return error(409, QStringLiteral("Conflict: can't use getUpdates method while webhook is active; use "
                                         "deleteWebhook to delete the webhook first"));
    if (method == QLatin1String("getUpdates")) {
        // A second reader ends the first, as the real service does.
        for (auto& poll : polls_)
            answer(poll->socket,
                   error(409, QStringLiteral("Conflict: terminated by other getUpdates request; make sure that "
                                             "only one bot instance is running")));
        // They have been answered above; clearing the list also ends their timers, so none is
        // answered twice.
        polls_.clear();
        const std::int64_t offset = intParam(params, "offset").value_or(0);
        // Held between 1 and 100: a limit of 0 becomes 1, and 500 becomes 100.
        const int limit = int(std::clamp<std::int64_t>(intParam(params, "limit").value_or(100), 1, 100));
        const std::int64_t timeout = intParam(params, "timeout").value_or(0);
        const QList<Json> found = takeUpdates(offset, limit);
        // With a timeout of 0 an empty list is answered at once instead of parking the request.
        if (found.isEmpty() && timeout > 0) {
            auto poll = std::make_unique<PendingPoll>();
            poll->socket = socket;
            // A negative offset has just been applied by takeUpdates. Kept, it would be applied
            // again when updates arrive and could drop new ones; 0 drops nothing.
            poll->offset = offset < 0 ? 0 : offset;
            poll->limit = limit;
            poll->timer = std::make_unique<QTimer>();
            poll->timer->setSingleShot(true);
            // Tells the timer which entry is its own. The timer belongs to that entry, so it can't
            // fire once the poll has been removed.
            PendingPoll* raw = poll.get();
            connect(poll->timer.get(), &QTimer::timeout, this, [this, raw] {
                for (auto it = polls_.begin(); it != polls_.end(); ++it) {
                    if (it->get() == raw) {
                        answer(raw->socket, ok(Json::array()));
                        polls_.erase(it);
                        return;
                    }
                }
            });
            // The cap lets a test shorten long polls whatever timeout the client asks for.
            poll->timer->start(std::min<std::chrono::milliseconds>(std::chrono::seconds(timeout), longPollCap_));
            polls_.push_back(std::move(poll));
            *deferred = true;
            return {};
        }
        Json list = Json::array();
        for (const Json& u : found)
            list.push_back(u);
        return ok(list);
    }
    if (method == QLatin1String("getChat")) {
        if (!knownChat(chatId))
            return error(400, QStringLiteral("Bad Request: chat not found"));
        Chat& chat = chats_[*chatId];
        // A copy, so the pinned message added below doesn't end up in the stored chat.
        Json result = chat.json;
        if (const auto pinned = chat.pinned())
            result["pinned_message"] = chat.messages[*pinned];
        return ok(result);
    }
    if (method == QLatin1String("getFile")) {
        const QString fileId = textParam(params, "file_id");
        if (!files_.contains(fileId))
            return error(400, QStringLiteral("Bad Request: invalid file_id"));
        const StoredFile& f = files_[fileId];
        // The limit is 20,971,520 bytes; a file of just that size still passes. The bytes stay
        // reachable by path, as the check applies to getFile alone.
        if (f.size > 20 * 1024 * 1024)
            return error(400, QStringLiteral("Bad Request: file is too big"));
        return ok({{"file_id", toStd(fileId)},
                   {"file_unique_id", toStd(f.uniqueId)},
                   {"file_size", f.size},
                   {"file_path", toStd(f.path)}});
    }
    if (method == QLatin1String("sendDocument")) {
        if (!knownChat(chatId))
            return error(400, QStringLiteral("Bad Request: chat not found"));
        if (!files.contains(QStringLiteral("document")))
            return error(400, QStringLiteral("Bad Request: there is no document in the request"));
        // The last logged call is this one, because handle appends it right before dispatch. Other
        // code that calls dispatch must log first as well.
        return ok(sendDocument(*chatId, textParam(params, "caption"),
                               calls_.last().fileNames.value(QStringLiteral("document")),
                               files.value(QStringLiteral("document"))));
    }
    if (method == QLatin1String("editMessageMedia")) {
        const auto messageId = intParam(params, "message_id");
        if (!knownChat(chatId) || !messageId || !chats_[*chatId].messages.count(*messageId))
            return error(400, QStringLiteral("Bad Request: message to edit not found"));
        const Json media = listParam(params, "media");
        // The new media must point at the uploaded part named "file", and that part must be there.
        if (!media.is_object() || media.value("media", "") != "attach://file" || !files.contains(QStringLiteral("file")))
            return error(400, QStringLiteral("Bad Request: can't parse InputMedia"));
        // A reference into the chat, so the changes below edit the stored message in place and
        // keep its id and date.
        Json& message = chats_[*chatId].messages[*messageId];
        const QByteArray bytes = files.value(QStringLiteral("file"));
        // Compares contents, not file ids, since each upload gets a new id even for the same
        // bytes.
        if (message.contains("document") && fileBytes(fromStd(message["document"]["file_id"])) == bytes)
            return error(400, QStringLiteral("Bad Request: message is not modified: specified new message content "
                                             "and reply markup are exactly the same as a current content and reply "
                                             "markup of the message"));
        const QString name = calls_.last().fileNames.value(QStringLiteral("file"));
        // The old file isn't removed, so its id and path still work after the edit.
        const QString id = addFile(bytes, name);
        Json doc = documentObject(id);
        doc["file_name"] = toStd(name);
        message["document"] = doc;
        // Set in each case, so an edit without a caption clears the old one.
        message["caption"] = media.value("caption", "");
        message["edit_date"] = clock_++;
        recordOf(*chatId, *messageId).editedBy.append(actor_);
        carries(*chatId, *messageId, bytes);
        return ok(message);
    }
    if (method == QLatin1String("deleteMessages")) {
        const Json ids = listParam(params, "message_ids");
        if (!knownChat(chatId))
            return error(400, QStringLiteral("Bad Request: chat not found"));
        // Takes 1 to 100 ids; an empty list gets the same refusal as one that is too long.
        if (!ids.is_array() || ids.empty() || ids.size() > 100)
            return error(400, QStringLiteral("Bad Request: too many messages to delete"));
        // Ids without a message are passed over by erase, and the answer is still true. Pins of
        // deleted messages remain in the set, where pinned() skips them.
        for (const Json& id : ids)
            if (id.is_number_integer())
                erase(*chatId, id.get<std::int64_t>());
        return ok(true);
    }
    if (method == QLatin1String("pinChatMessage")) {
        const auto messageId = intParam(params, "message_id");
        if (!knownChat(chatId) || !messageId || !chats_[*chatId].messages.count(*messageId))
            return error(400, QStringLiteral("Bad Request: message to pin not found"));
        pinMessage(*chatId, *messageId);
        return ok(true);
    }
    // Differs from forwardMessage in that the new message doesn't tell where it came from:
    // forward_origin is dropped, and just the new id is answered.
    if (method == QLatin1String("copyMessage")) {
        const auto from = intParam(params, "from_chat_id");
        const auto messageId = intParam(params, "message_id");
        if (!knownChat(chatId) || !knownChat(from) || !messageId || !chats_[*from].messages.count(*messageId))
            return error(400, QStringLiteral("Bad Request: message to copy not found"));
        Json source = chats_[*from].messages[*messageId];
        Json fields = Json::object();
        for (auto& [key, value] : source.items())
            if (key != "message_id" && key != "from" && key != "chat" && key != "date" && key != "sender_chat" &&
                key != "forward_origin" && key != "reply_to_message")
                fields[key] = value;
        if (chats_[*chatId].json.value("type", "") == "channel")
            fields["sender_chat"] = chats_[*chatId].json;
        else
            fields["from"] = botUser();
        const Json copy = storeMessage(*chatId, fields);
        // The copy shares the file, but its own record needs a version to show which bytes it
        // holds.
        if (fields.contains("document"))
            carries(*chatId, copy["message_id"].get<std::int64_t>(), fileBytes(fromStd(fields["document"]["file_id"])));
        return ok({{"message_id", copy["message_id"]}});
    }
    if (method == QLatin1String("forwardMessage")) {
        const auto from = intParam(params, "from_chat_id");
        const auto messageId = intParam(params, "message_id");
        if (!knownChat(chatId) || !knownChat(from))
            return error(400, QStringLiteral("Bad Request: chat not found"));
        if (!messageId || !chats_[*from].messages.count(*messageId))
            return error(400, QStringLiteral("Bad Request: message to forward not found"));
        return ok(forward(*chatId, *from, chats_[*from].messages[*messageId]));
    }
    if (method == QLatin1String("setMessageReaction")) {
        const auto messageId = intParam(params, "message_id");
        if (!knownChat(chatId) || !messageId || !chats_[*chatId].messages.count(*messageId))
            return error(400, QStringLiteral("Bad Request: message to react not found"));
        // Kept under a key of this server's own. forward leaves that key out, so a forwarded
        // message starts without a reaction.
        chats_[*chatId].messages[*messageId]["kelp_reaction"] = listParam(params, "reaction");
        return ok(true);
    }
    if (method == QLatin1String("getChatAdministrators")) {
        if (!knownChat(chatId))
            return error(400, QStringLiteral("Bad Request: chat not found"));
        if (chats_[*chatId].json.value("type", "") == "private")
            return error(400, QStringLiteral("Bad Request: there are no administrators in the private chat"));
        Json list = Json::array();
        for (const User& u : chats_[*chatId].admins) {
            Json user = {{"id", u.id}, {"is_bot", u.isBot}, {"first_name", toStd(u.firstName)}};
            list.push_back({{"status", u.creator ? "creator" : "administrator"}, {"user", user}});
        }
        return ok(list);
    }
    if (method == QLatin1String("sendMessage")) {
        if (!knownChat(chatId))
            return error(400, QStringLiteral("Bad Request: chat not found"));
        Json fields = {{"from", botUser()}, {"text", toStd(textParam(params, "text"))}};
        // Read as a JSON object, so the reply is noted for requests sent as JSON. The id replied
        // to is kept as given, without a check that the message exists.
        const Json reply = params.value("reply_parameters", Json());
        if (reply.is_object())
            fields["kelp_reply_to"] = reply.value("message_id", Json());
        return ok(storeMessage(*chatId, fields));
    }
    return error(404, QStringLiteral("Not Found"));
}

// Runs a steering command in the name of a person instead of the bot, so the records show who did
// it. The former name is put back afterwards, even when the command is refused.
BotApiServer::Reply BotApiServer::control(const QString& name, const Json& params) {
    // "by": who does it, the chat's owner unless named.
    const QString by = textParam(params, "by");
    const QString actor = std::exchange(actor_, by.isEmpty() ? QStringLiteral("owner") : by);
    const Reply reply = steer(name, params);
    actor_ = actor;
    return reply;
}

// Maps a command name to the server's own methods, which tests in the same process can call
// directly. A command that needs a chat_id and has none matches no branch and ends in the 404 at
// the bottom.
BotApiServer::Reply BotApiServer::steer(const QString& name, const Json& params) {
    const auto chatId = intParam(params, "chat_id");
    if (name == QLatin1String("addPrivateChat") && chatId) {
        addPrivateChat(*chatId, textParam(params, "first_name"), textParam(params, "last_name"));
        return ok(true);
    }
    if (name == QLatin1String("addChannel") && chatId) {
        addChannel(*chatId, textParam(params, "title"));
        return ok(true);
    }
    if (name == QLatin1String("addGroup") && chatId) {
        addGroup(*chatId, textParam(params, "title"));
        return ok(true);
    }
    if (name == QLatin1String("userMessage") && chatId) {
        // In a private chat the chat's id is also the user's id, so it can stand in for the
        // sender.
        const auto from = intParam(params, "from_id").value_or(*chatId);
        return ok(userMessage(*chatId, from, params.value("content", Json::object())));
    }
    if (name == QLatin1String("channelPost") && chatId)
        return ok(channelPost(*chatId, params.value("content", Json::object())));
    if (name == QLatin1String("messages") && chatId) {
        Json list = Json::array();
        for (const Json& m : messages(*chatId))
            list.push_back(m);
        return ok(list);
    }
    if (name == QLatin1String("pinMessage") && chatId) {
        // {"chat_id","message_id"}: a member pins a message, as from their own app.
        pinMessage(*chatId, intParam(params, "message_id").value_or(0));
        return ok(true);
    }
    if (name == QLatin1String("deleteMessage") && chatId) {
        // {"chat_id","message_id"}: a member deletes a message, as from their own app.
        deleteMessage(*chatId, intParam(params, "message_id").value_or(0));
        return ok(true);
    }
    if (name == QLatin1String("forwardMessage") && chatId) {
        // {"chat_id","message_id","from_id"}: a member forwards a message within the chat; gives its id.
        return ok(forwardWithin(*chatId, intParam(params, "message_id").value_or(0), intParam(params, "from_id").value_or(0),
                                true));
    }
    if (name == QLatin1String("fill") && chatId) {
        // {"chat_id","count","first_id","forward_every"}: older messages, none an update.
        fill(*chatId, int(intParam(params, "count").value_or(0)), intParam(params, "first_id").value_or(0),
             int(intParam(params, "forward_every").value_or(0)));
        return ok(true);
    }
    if (name == QLatin1String("records") && chatId) {
        // {"chat_id"}: who made, deleted, edited, pinned and unpinned each message so far, and when it was pinned and unpinned.
        Json list = Json::array();
        auto names = [](const QStringList& who) {
            Json out = Json::array();
            for (const QString& w : who)
                out.push_back(toStd(w));
            return out;
        };
        auto times = [](const QList<qint64>& at) {
            Json out = Json::array();
            for (const qint64 t : at)
                out.push_back(t);
            return out;
        };
        for (const auto& [id, r] : records(*chatId)) {
            Json versions = Json::array();
            for (const Record::Version& v : r.versions)
                versions.push_back({{"n", v.n}, {"at", v.at}, {"sha", toStd(v.sha)}});
            list.push_back({{"message_id", id}, {"madeBy", toStd(r.madeBy)}, {"madeWith", toStd(r.madeWith)},
                            {"madeAt", r.madeAt}, {"deletedBy", toStd(r.deletedBy)}, {"editedBy", names(r.editedBy)},
                            {"pinnedBy", names(r.pinnedBy)}, {"unpinnedBy", names(r.unpinnedBy)},
                            {"pinnedAt", times(r.pinnedAt)}, {"unpinnedAt", times(r.unpinnedAt)},
                            {"versions", versions}});
        }
        return ok(list);
    }
    if (name == QLatin1String("unpinAll") && chatId) {
        // Answers with what stood pinned on top, for whoever must know what went.
        const auto p = pinned(*chatId);
        unpinAll(*chatId);
        // Gives the message id, or true when nothing was pinned; "pinned" below gives null in that
        // case.
        return ok(p ? Json(*p) : Json(true));
    }
    if (name == QLatin1String("pinned") && chatId) {
        const auto p = pinned(*chatId);
        return ok(p ? Json(*p) : Json());
    }
    if (name == QLatin1String("botAccess") && chatId) {
        // {"chat_id","access":"full"|"noRights"|"kicked"}: the owner takes the bot's rights, or gives them back.
        const QString access = textParam(params, "access");
        // Any other text, and a missing one too, gives full rights back.
        setBotAccess(*chatId, access == QLatin1String("kicked")     ? Access::kicked
                              : access == QLatin1String("noRights") ? Access::noRights
                                                                    : Access::full);
        return ok(true);
    }
    if (name == QLatin1String("setAdministrators") && chatId) {
        QList<User> admins;
        const Json ids = params.value("user_ids", Json::array());
        // The list is still empty when the first id is added, so that one becomes the creator: [5,
        // 6] makes 5 the creator and 6 an administrator.
        for (const Json& id : ids)
            if (id.is_number_integer())
                admins.append({id.get<std::int64_t>(), QStringLiteral("Admin"), false, admins.isEmpty()});
        setAdministrators(*chatId, admins);
        return ok(true);
    }
    if (name == QLatin1String("addFile")) {
        // {"base64","file_name","mime_type"}: gives the document object to put in a message.
        const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(params.value("base64", "")));
        const QString fileName = textParam(params, "file_name");
        Json doc = documentObject(addFile(bytes, fileName), params.value("mime_type", "application/octet-stream").c_str());
        // documentObject took the name from the storage path, so a given name is put back.
        if (!fileName.isEmpty())
            doc["file_name"] = toStd(fileName);
        return ok(doc);
    }
    if (name == QLatin1String("fail")) {
        // {"method","kind":"reply"|"html"|"close"|"garbage"|"slow"|"late"|"stall"|"stallBody"|"lost"|"trickle",
        //  "status","description","retry_after","delay_ms","chunk","times"}
        const QString kind = textParam(params, "kind");
        const int status = int(intParam(params, "status").value_or(400));
        // Starts as a plain error reply, which also stays for an unknown kind. The kinds below
        // replace it whole, so description and retry_after matter just for "reply".
        Fault fault = Fault::error(status, textParam(params, "description"));
        if (auto wait = intParam(params, "retry_after"))
            fault.retryAfter = int(*wait);
        if (kind == QLatin1String("html"))
            fault = Fault::htmlPage(status);
        else if (kind == QLatin1String("close"))
            fault = Fault::closeConnection();
        else if (kind == QLatin1String("garbage"))
            fault = Fault::garbageAnswer();
        else if (kind == QLatin1String("slow"))
            fault = Fault::slow(std::chrono::milliseconds(intParam(params, "delay_ms").value_or(1000)));
        else if (kind == QLatin1String("late"))
            fault = Fault::late(std::chrono::milliseconds(intParam(params, "delay_ms").value_or(1000)));
        else if (kind == QLatin1String("stall"))
            fault = Fault::stallForever();
        else if (kind == QLatin1String("stallBody"))
            fault = Fault::stallInBody();
        else if (kind == QLatin1String("lost"))
            fault = Fault::replyLost();
        else if (kind == QLatin1String("trickle"))
            fault = Fault::trickled(std::chrono::milliseconds(intParam(params, "delay_ms").value_or(1000)),
                                    int(intParam(params, "chunk").value_or(1)));
        // Without "times" the fault strikes once; with 0 none is queued.
        fail(textParam(params, "method"), fault, int(intParam(params, "times").value_or(1)));
        return ok(true);
    }
    if (name == QLatin1String("flood")) {
        // {"method","retry_after"}: flood control on the next request of that method ("*": any).
        flood(textParam(params, "method"), int(intParam(params, "retry_after").value_or(61)));
        return ok(true);
    }
    if (name == QLatin1String("floodCalls")) {
        // The requests that came while a flood wait ran: [{"method","after_ms"}...].
        Json list = Json::array();
        for (const FloodCall& c : floodCalls_)
            list.push_back({{"method", toStd(c.method)}, {"after_ms", c.afterMs}});
        return ok(list);
    }
    if (name == QLatin1String("upgrade")) {
        // {"chat_id"}: the basic group becomes a supergroup; gives {"chat_id": its new id}.
        if (!chatId || !chats_.count(*chatId))
            return error(400, QStringLiteral("Bad Request: chat not found"));
        return ok(Json{{"chat_id", upgradeToSupergroup(*chatId)}});
    }
    if (name == QLatin1String("webhook")) {
        // {"on": true|false}: a webhook set or deleted by another program of the bot.
        webhook_ = params.value("on", false);
        return ok(true);
    }
    if (name == QLatin1String("outage")) {
        // {"ms"}: the network is out of reach for that long.
        failAllFor(std::chrono::milliseconds(intParam(params, "ms").value_or(1000)));
        return ok(true);
    }
    if (name == QLatin1String("cut")) {
        // {"idle": only those kept alive between requests}: connections dropped on the way, as by a proxy.
        cutConnections(params.value("idle", false));
        return ok(true);
    }
    if (name == QLatin1String("clearFaults")) {
        clearFaults();
        return ok(true);
    }
    if (name == QLatin1String("calls")) {
        // {"method"}: how many requests of that method came so far.
        return ok(callsOf(textParam(params, "method")).size());
    }
    // Reached by an unknown command and also by a known one whose chat_id is missing or isn't a
    // number.
    return error(404, QStringLiteral("Not Found"));
}

} // namespace kelpbox::testing
