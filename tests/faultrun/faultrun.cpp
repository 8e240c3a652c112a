// The fault run: two or three devices, each a process of its own with its own
// folder, work on one storage chat through a seeded random schedule of edits,
// transfers and faults (kills, dropped and late connections, answers lost or
// held back across a kill at the publish, 429s, refusals, an unreachable
// network), with encryption turned on from two devices at once, runs of more
// than 64 publishes, media imported from outside, the index unpinned or
// deleted by the user, device clocks jumping ahead and devices starting over,
// beside a device that follows the drive's written rules alone (it keeps only
// their keys in the index, and edits and deletes for good as they say).
// At every quiet point all devices sync with no fault active, a change on one
// reaches the others with no explicit sync, and the checker looks at what a
// user can reach against what each device confirmed.
// A failing run prints its seed and the shortest step list that still fails.
// Usage: faultrun SEED STEPS [bot|account] [--keep i,j,...] [--no-shrink] [--verbose] [--parts]
//        (--parts: beside them a device that keeps the written keys alone)
//        faultrun --case NAME [bot|account|group] [--verbose]   one of kCases ("group": the bot road in a group)
#include "cases.h"
#include "run.h"
#include "schedule.h"
#include "shrink.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>

using namespace kelpbox;
using namespace kelpbox::faultrun;

namespace {

// What one run came to: its failure, what the checker excused, and its
// folder when it failed.
struct Outcome {
    std::optional<Failure> failure;
    Excused excused;
    QString kept;
};

Outcome playOnce(const QString& road, const QList<Step>& steps, int devices, bool verbose, bool parts) {
    Outcome out;
    try {
        Run run(makeRoad(road), devices, verbose, parts);
        out.failure = run.play(steps);
        out.excused = run.excused();
        out.kept = run.kept();
    } catch (const Failure& f) {
        out.failure = f;
    }
    return out;
}

void printKept(const char* which, const QString& folder) {
    if (!folder.isEmpty())
        std::printf("%s kept in %s: failure.txt, steps.log (each step and what it did), a folder for each device (its drive state, calls.log, trace.log, "
                    "index.log), records.json and chat.json from the server, and its %s\n",
                    which, qPrintable(folder),
                    QFile::exists(folder + QStringLiteral("/dc-trace.log")) ? "call trace, dc-trace.log" : "log, server.log");
}

} // namespace


int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--case")) {
        // faultrun --case NAME [bot|account] [--verbose]
        const auto script = kCases.find(args.value(2));
        const QString road = args.value(3, QStringLiteral("bot"));
        if (script == kCases.end() || !makeRoad(road)) {
            std::fprintf(stderr, "usage: faultrun --case NAME [bot|account|group]\n");
            return 2;
        }
        const bool verbose = args.contains(QStringLiteral("--verbose"));
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        std::optional<Failure> failure;
        QString kept;
        Excused excused;
        try {
            // A third device where the script names one.
            const bool third = std::any_of(script->second.begin(), script->second.end(), [](const QString& line) {
                return line.startsWith(QLatin1String("d2"));
            });
            const bool parts = std::any_of(script->second.begin(), script->second.end(), [](const QString& line) {
                return line.contains(QLatin1String("dp"));
            });
            Run run(makeRoad(road), third ? 3 : 2, verbose, parts);
            failure = run.script(script->second);
            kept = run.kept();
            excused = run.excused();
        } catch (const Failure& f) {
            failure = f;
        }
        std::printf("%s on %s: %s\n", qPrintable(script->first), qPrintable(road),
                    failure ? qPrintable(QStringLiteral("FAILED ") + failure->message)
                            : qPrintable(QStringLiteral("every check held; ") + excused.text()));
        printKept("the run's files", kept);
        return failure ? 1 : 0;
    }
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: faultrun SEED STEPS [bot|account] [--keep i,j,...] [--no-shrink] [--verbose] [--parts]\n");
        return 2;
    }
    const std::uint64_t seed = args[1].toULongLong();
    const int count = args[2].toInt();
    const QString road = args.size() > 3 && !args[3].startsWith(QLatin1String("--")) ? args[3] : QStringLiteral("bot");
    if (!makeRoad(road)) {
        std::fprintf(stderr, "no road \"%s\": bot or account\n", qPrintable(road));
        return 2;
    }
    const bool verbose = args.contains(QStringLiteral("--verbose"));
    if (verbose)
        std::setvbuf(stdout, nullptr, _IOLBF, 0); // in step with the devices' lines on stderr
    const int devices = 2 + int(seed % 2);
    const bool parts = args.contains(QStringLiteral("--parts"));
    QList<Step> all = schedule(seed, count, devices, parts);
    QList<int> keep;
    const qsizetype keepAt = args.indexOf(QStringLiteral("--keep"));
    if (keepAt > 0)
        for (const QString& n : args.value(keepAt + 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
            keep << n.toInt();
    else
        for (int i = 0; i < all.size(); ++i)
            keep << i;
    auto stepsOf = [&all](const QList<int>& indexes) {
        QList<Step> out;
        for (int i : indexes)
            if (i >= 0 && i < all.size())
                out << all[i];
        // The checker always runs at the end.
        if (out.isEmpty() || out.last().kind != Kind::quiet)
            out << Step{Kind::quiet, 0, 0, 0, 0};
        return out;
    };

    std::printf("faultrun seed %llu, %d steps, %d devices, road %s\n", static_cast<unsigned long long>(seed), count,
                devices, qPrintable(road));
    std::fflush(stdout);
    const Outcome first = playOnce(road, stepsOf(keep), devices, verbose, parts);
    if (!first.failure) {
        std::printf("faultrun seed %llu: every check held; %s\n", static_cast<unsigned long long>(seed),
                    qPrintable(first.excused.text()));
        return 0;
    }
    const QString wanted = first.failure->signature();
    std::printf("FAILED seed %llu: %s\n", static_cast<unsigned long long>(seed), qPrintable(first.failure->message));
    std::printf("the failed check: %s\n", qPrintable(wanted));
    printKept("the failing run's files", first.kept);
    std::fflush(stdout);
    if (!args.contains(QStringLiteral("--no-shrink"))) {
        // Only the folder of the shortest run that fails the same check stays.
        QString shortest;
        const QList<int> current = faultrun::shrink(
            keep, wanted,
            [&](const QList<int>& tried) -> std::optional<QString> {
                const Outcome o = playOnce(road, stepsOf(tried), devices, false, parts);
                if (!o.failure)
                    return std::nullopt;
                if (o.failure->signature() == wanted) {
                    if (!shortest.isEmpty())
                        QDir(shortest).removeRecursively();
                    shortest = o.kept;
                } else {
                    if (!o.kept.isEmpty())
                        QDir(o.kept).removeRecursively();
                    std::printf("  %lld steps fail another check, not kept: %s\n", static_cast<long long>(tried.size()),
                                qPrintable(o.failure->signature()));
                }
                return o.failure->signature();
            },
            [](const QList<int>& steps) {
                std::printf("  still fails with %lld steps\n", static_cast<long long>(steps.size()));
                std::fflush(stdout);
            });
        QStringList indexes;
        for (int i : current)
            indexes << QString::number(i);
        std::printf("shortest failing step list (%lld steps):\n", static_cast<long long>(current.size()));
        for (int i : current) {
            const Step& s = all[i];
            std::printf("  %d: %s device %d (%u %u %u)\n", i, kindName(s.kind), s.device, s.a, s.b, s.c);
        }
        printKept("the shortest failing run's files", shortest);
        std::printf("replay: scripts/faultrun %llu %d %s%s --keep %s\n", static_cast<unsigned long long>(seed), count,
                    qPrintable(road), parts ? " --parts" : "", qPrintable(indexes.join(QLatin1Char(','))));
    }
    return 1;
}
