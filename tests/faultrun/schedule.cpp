#include "schedule.h"

#include <random>
#include <utility>
#include <vector>

namespace kelpbox::faultrun {

QList<Step> schedule(std::uint64_t seed, int count, int devices, bool parts) {
    std::mt19937_64 rng(seed);
    // Edits and transfers outweigh faults; a quiet point closes every stretch.
    const std::vector<std::pair<Kind, int>> weights = {
        {Kind::create, 8},  {Kind::renameFile, 6}, {Kind::renameFolder, 4}, {Kind::moveFile, 6},
        {Kind::moveFolder, 3}, {Kind::favourite, 5}, {Kind::trashFile, 4}, {Kind::trashFolder, 2},
        {Kind::restore, 4}, {Kind::forget, 3}, {Kind::upload, 12}, {Kind::download, 5}, {Kind::range, 4},
        {Kind::sync, 6},    {Kind::kill, 2},       {Kind::killDuring, 4},  {Kind::drop, 3},
        {Kind::late, 3},    {Kind::tooMany, 2},    {Kind::refuse, 2},      {Kind::unreachable, 1},
        {Kind::heldPublish, 1}, {Kind::import, 2}, {Kind::unpin, 1},      {Kind::deleteIndex, 1},
        {Kind::clockJump, 1}, {Kind::newDevice, 1}, {Kind::owner, 4}, {Kind::parts, parts ? 8 : 0}, {Kind::emptyTrash, 1}};
    std::vector<int> w;
    for (const auto& [k, n] : weights)
        w.push_back(n);
    std::discrete_distribution<int> pick(w.begin(), w.end());
    QList<Step> steps;
    for (int i = 0; i < count; ++i) {
        Step s{weights[pick(rng)].first, int(rng() % devices), std::uint32_t(rng()), std::uint32_t(rng()),
               std::uint32_t(rng())};
        // Encryption turned on from two devices, the second not yet synced.
        if (i == count / 3 || i == count / 3 + 1) {
            s.kind = Kind::encrypt;
            s.device = i - count / 3;
        }
        // A publish whose answer a kill cut off, then more than 64 publishes
        // elsewhere: once in a short run, every thousand steps in a long one.
        const int at = count < 1000 ? 2 * count / 3 : i - i % 1000 + 666;
        if (i == at || i == at + 1) {
            s.kind = i == at ? Kind::heldPublish : Kind::burst;
            s.device = i == at ? 1 : 0;
        }
        if ((i + 1) % kQuietEvery == 0)
            s.kind = Kind::quiet;
        steps << s;
    }
    steps << Step{Kind::quiet, 0, 0, 0, 0};
    return steps;
}

} // namespace kelpbox::faultrun
