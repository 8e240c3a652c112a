#include "core/bridge/renderer_choice.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelpbox;

// The software scene graph exactly where no GPU render node exists, unless
// the variable names a renderer; a value it does not know changes nothing.
TEST(RendererChoice, NoRenderNodeMeansSoftwareAndTheOverrideWins) {
    struct Case {
        const char* override;
        bool renderNode;
        Renderer want;
    };
    const Case cases[] = {
        {"", false, Renderer::software},
        {"", true, Renderer::rhi},
        {"software", true, Renderer::software},
        {"rhi", false, Renderer::rhi},
        {" Software ", true, Renderer::software},
        {"RHI", false, Renderer::rhi},
        {"vulkan", false, Renderer::software},
        {"vulkan", true, Renderer::rhi},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseRenderer(QString::fromLatin1(c.override), c.renderNode), c.want)
            << '"' << c.override << "\" with" << (c.renderNode ? "" : "out") << " a render node";
}

// A display-only card (card0) is not a render node; renderD128 is.
TEST(RendererChoice, OnlyARenderDNodeCountsAsAGpu) {
    QTemporaryDir dri;
    ASSERT_TRUE(dri.isValid());
    EXPECT_FALSE(hasRenderNode(dri.filePath("absent"))) << "no DRM folder at all";
    EXPECT_FALSE(hasRenderNode(dri.path())) << "an empty folder";
    const auto touch = [&](const char* name) {
        QFile file(dri.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    };
    touch("card0");
    ASSERT_TRUE(QDir(dri.path()).mkdir("by-path"));
    EXPECT_FALSE(hasRenderNode(dri.path())) << "a card without a render node";
    touch("renderD128");
    EXPECT_TRUE(hasRenderNode(dri.path()));
}
