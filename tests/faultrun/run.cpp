// The run itself: its devices, the steps it plays and the script it follows, and what it keeps of a failure.

#include "run.h"

namespace kelpbox::faultrun {

// `parts`: beside them, a device that keeps the written keys alone ("dp" in scripts).
Run::Run(std::unique_ptr<Road> road, int devices, bool verbose, bool parts)
    : road_(std::move(road)), verbose_(verbose) {
    if (!dir_.isValid())
        throw Failure{QStringLiteral("no temporary folder")};
    road_->start(dir_.path());
    for (int i = 0; i < devices; ++i)
        devices_.push_back(std::make_unique<Device>(*road_, dir_.filePath(QStringLiteral("device%1").arg(i)), i));
    if (parts)
        parts_ = std::make_unique<Device>(*road_, dir_.filePath(QStringLiteral("parts")), devices, kPassphrase, true);
    for (Device* d : all()) {
        d->trace(verbose);
        d->start();
    }
}

// None when every check held.
std::optional<Failure> Run::play(const QList<Step>& steps) {
    try {
        for (qsizetype i = 0; i < steps.size(); ++i) {
            index_ = i;
            if (i == steps.size() - 1)
                finish();
            QElapsedTimer took;
            took.start();
            perform(steps[i]);
            if (took.elapsed() > 1000)
                log(QStringLiteral("%1 took %2 ms").arg(QLatin1String(kindName(steps[i].kind))).arg(took.elapsed()));
        }
        return std::nullopt;
    } catch (const Failure& f) {
        const Failure failed{QStringLiteral("step %1 (%2): %3").arg(index_).arg(QLatin1String(kindName(steps[index_].kind)), f.message),
                             f.signature()};
        keep(failed);
        return failed;
    }
}

// A scripted run, one step a line (see kCases). None when every check held.
std::optional<Failure> Run::script(const QStringList& lines) {
    const qsizetype last = lines.lastIndexOf(QStringLiteral("quiet"));
    try {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            index_ = i;
            if (i == last)
                finish();
            scriptLine(lines[i]);
        }
        return std::nullopt;
    } catch (const Failure& f) {
        const Failure failed{QStringLiteral("line %1 \"%2\": %3").arg(index_ + 1).arg(lines[index_], f.message),
                             f.signature()};
        keep(failed);
        return failed;
    }
}

// "dN", or "dp" for the device that keeps the written keys alone.
Device& Run::named(const QString& name) {
    if (name.startsWith(QLatin1String("dp")) && parts_)
        return *parts_;
    return device(name.mid(1, 1).toInt());
}

// Every device, that one last.
QList<Device*> Run::all() const {
    QList<Device*> out;
    for (const auto& d : devices_)
        out.append(d.get());
    if (parts_)
        out.append(parts_.get());
    return out;
}

// A failed run keeps its folder, with what the servers hold beside the
// devices' own files: records.json (who made, edited, pinned and deleted
// each message, and the documents each carried), chat.json and what
// failed, failure.txt.
void Run::keep(const Failure& failed) {
    dir_.setAutoRemove(false);
    kept_ = dir_.path();
    if (QFile out(dir_.filePath(QStringLiteral("steps.log"))); out.open(QIODevice::WriteOnly))
        out.write(steps_);
    if (QFile out(dir_.filePath(QStringLiteral("failure.txt"))); out.open(QIODevice::WriteOnly))
        out.write((failed.message + QStringLiteral("\nthe failed check: ") + failed.signature() + QLatin1Char('\n')).toUtf8());
    for (const auto& [name, read] : std::initializer_list<std::pair<const char*, std::function<Json()>>>{
             {"records.json", [this] { return road_->records(); }}, {"chat.json", [this] { return road_->chatDump(); }}}) {
        QFile out(dir_.filePath(QString::fromLatin1(name)));
        try {
            const QByteArray bytes = jsonDump(read());
            if (out.open(QIODevice::WriteOnly))
                out.write(bytes);
        } catch (const std::exception& e) {
            if (out.open(QIODevice::WriteOnly))
                out.write(QByteArray("cannot be read: ") + e.what());
        } catch (const Failure& f) {
            if (out.open(QIODevice::WriteOnly))
                out.write("cannot be read: " + f.message.toUtf8());
        }
    }
    if (verbose_)
        std::printf("chat: %s\n", readFile(dir_.filePath(QStringLiteral("chat.json"))).constData());
}

QByteArray Run::readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every step line is kept for a failed run's steps.log, verbose or not:
// a timing failure may not come back on a replay.
void Run::log(const QString& text) {
    const QByteArray line =
        "  [" + QByteArray::number(static_cast<long long>(index_)) + "] " + text.toUtf8() + '\n';
    steps_ += line;
    if (verbose_)
        std::fputs(line.constData(), stdout);
}

void Run::restart(Device& d) {
    d.kill();
    d.start();
    // A restarted device keeps its clock as it was.
    if (const int shift = clockShift_[d.number()]; shift != 0 && !d.call("clock " + QByteArray::number(shift)))
        throw Failure{QStringLiteral("device %1 hung on its clock").arg(d.number())};
}

Json Run::state(Device& d) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto a = d.call("state");
        if (!a) {
            restart(d);
            continue;
        }
        if (a->ok) {
            Json st = jsonParse(a->text);
            vet(d, st);
            return st;
        }
        log(QStringLiteral("device %1 state: %2").arg(d.number()).arg(QString::fromUtf8(a->text)));
    }
    throw Failure{QStringLiteral("device %1 cannot list its drive").arg(d.number())};
}

// Every item a device lists the first time it shows: made by some device of the run.
void Run::vet(const Device& d, const Json& st) {
    for (const Json& f : st["index"]["files"]) {
        const QString id = text(f, "id");
        for (const Json& m : f.value("msgs", Json::array()))
            fileMessages_[id].insert(m.get<std::int64_t>());
        if (origin_.count(id))
            continue;
        const QString name = text(f, "name");
        const std::int64_t size = f.value("size", std::int64_t(-1));
        const auto started = startedUploads_.find(name);
        const auto photo = photos_.find(size);
        if (uploads_.count(id))
            origin_[id] = uploads_[id];
        else if (started != startedUploads_.end() && started->second.size == size)
            origin_[id] = started->second;
        else if (photo != photos_.end() && name.startsWith(QLatin1String("Photo "))) {
            // Named by its date: the name it first shows is the one it was made with.
            origin_[id] = photo->second;
            history_[QStringLiteral("name:") + id].entries.append({-1, name, false, epoch_});
        } else
            throw Failure{QStringLiteral("device %1 lists file %2 (\"%3\", %4 bytes) that no device uploaded")
                              .arg(d.number())
                              .arg(id, name)
                              .arg(f.value("size", std::int64_t(-1)))};
    }
    for (const Json& f : st["index"]["folders"]) {
        const QString id = text(f, "id");
        if (seenFolders_.contains(id))
            continue;
        if (!startedFolders_.contains(text(f, "name")))
            throw Failure{QStringLiteral("device %1 lists folder %2 (\"%3\") that no device created")
                              .arg(d.number())
                              .arg(id, text(f, "name"))};
        seenFolders_.insert(id);
    }
}

// Why an item in folder `folder` cannot be reached from the top level (or
// from Trash, through its trashed folder); empty when it can.
QString Run::unreachable(const Json& st, QString folder) {
    QMap<QString, QString> parent;
    for (const Json& f : st["index"]["folders"])
        parent[text(f, "id")] = text(f, "parent");
    QSet<QString> seen;
    while (!folder.isEmpty()) {
        if (!parent.contains(folder))
            return QStringLiteral("its folder %1 is gone").arg(folder);
        if (seen.contains(folder))
            return QStringLiteral("its folder %1 sits in a cycle").arg(folder);
        seen.insert(folder);
        folder = parent.value(folder);
    }
    return {};
}

// Every folder of the device's drive, trashed ones included, with its parent chain.
QStringList Run::chain(const Json& st, QString folder) {
    QStringList out;
    QMap<QString, QString> parent;
    for (const Json& f : st["index"]["folders"])
        parent[text(f, "id")] = text(f, "parent");
    while (!folder.isEmpty() && !out.contains(folder)) {
        out << folder;
        folder = parent.value(folder);
    }
    return out;
}

// The id of one of `list`, none when it is empty.
std::optional<QString> Run::pickId(const QList<Json>& list, std::uint32_t r) {
    if (list.isEmpty())
        return std::nullopt;
    return text(pickFrom(list, r), "id");
}

QList<Json> Run::items(const Json& st, const char* list, std::function<bool(const Json&)> keep) {
    QList<Json> out;
    for (const Json& j : st["index"][list])
        if (!keep || keep(j))
            out << j;
    return out;
}

QString Run::newName(const char* stem, std::uint32_t r, const QString& ext) {
    return QStringLiteral("%1%2_%3%4").arg(QLatin1String(stem)).arg(index_).arg(r % 1000).arg(ext);
}

std::int64_t Run::sizeFor(std::uint32_t r) {
    const std::int64_t p = kPartSize;
    const std::int64_t sizes[] = {0, 1, p - 1, p, p + 1, 2 * p - 1, 2 * p, 2 * p + 1, 3 * p + 7, 100, p / 2};
    const std::int64_t pick = sizes[r % std::size(sizes)];
    return (r >> 8) % 4 == 0 ? std::int64_t((r >> 12) % (3 * p)) : pick;
}

// A source file of `size` seeded bytes, known to the checker from now on.
QString Run::writeSource(const QString& name, std::int64_t size, std::uint32_t seed) {
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    std::mt19937 fill(seed);
    for (char& c : bytes)
        c = char(fill());
    const QString path = dir_.filePath(name);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        throw Failure{QStringLiteral("cannot write the source file")};
    out.close();
    sources_[path] = Upload{shortSha(bytes), size, bytes, -1, epoch_};
    startedUploads_[name] = sources_[path];
    return path;
}

void Run::confirmUpload(Device& d, const QString& id, const QString& path, const Json& st, const QString& folder) {
    uploads_[id] = sources_[path];
    uploads_[id].device = d.number();
    uploads_[id].blind = blind_.count(d.number()) > 0;
    history_[QStringLiteral("name:") + id].entries.append({d.number(), QFileInfo(path).fileName(), true, epoch_});
    noteAncestors(id, st, folder);
    log(QStringLiteral("d%1 stored %2 (%3 bytes)").arg(d.number()).arg(id).arg(sources_[path].size));
}

} // namespace kelpbox::faultrun
