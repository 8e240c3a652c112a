// tlgen: turns the TL schema into the classes, decoders and registry of korallo.
//
//   tlgen <api.tl> <mtproto.tl> <manifest.txt> <named_ids.txt> <out-dir> <catalogue-files>
//
// Fails (exit 1, one line on stderr) when the schema and the manifest disagree
// with what the client relies on: counts, ids, names.

#include "model.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 7) {
        std::cerr << "usage: tlgen <api.tl> <mtproto.tl> <manifest.txt> <named_ids.txt> <out-dir> <files>\n";
        return 2;
    }
    try {
        const tlgen::Manifest manifest = tlgen::readManifest(argv[3]);
        const auto api = tlgen::parseSchema(argv[1], {});
        const auto service = tlgen::parseSchema(argv[2], manifest.service);
        std::vector<tlgen::Constructor> all = api;
        const auto serviceAll = tlgen::parseSchema(argv[2], {"*"});
        all.insert(all.end(), serviceAll.begin(), serviceAll.end());
        tlgen::checkNamedIds(argv[4], all);
        const tlgen::Registry registry = tlgen::buildRegistry(api, service, manifest);
        const int files = std::stoi(argv[6]);
        if (files < 1)
            throw tlgen::GenError("at least one catalogue file");
        tlgen::emitSources(registry, argv[5], files);
        tlgen::emitRequests(registry, all, manifest, argv[5]);
        tlgen::emitHandshake(serviceAll, manifest, argv[5]);
        std::cout << "tlgen: " << registry.counts.at("registry") << " ids, " << registry.counts.at("catalogue")
                  << " catalogue classes of " << registry.counts.at("catalogue-types") << " types, "
                  << manifest.requests.size() << " requests\n";
    } catch (const std::exception& e) {
        std::cerr << "tlgen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
