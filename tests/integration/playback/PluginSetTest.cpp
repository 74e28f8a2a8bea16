// SPDX-License-Identifier: GPL-3.0-or-later
// The host's own plugin folder and registry: which links it keeps up to date, when it leaves the
// environment's choice alone, and that real GStreamer then finds what a radio stream needs and
// nothing else.
#include "gst/PluginSet.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace wavlet
{
namespace
{

class PluginSet : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/wavlet-plugins-XXXXXX";
        root_ = mkdtemp(pattern);
        system_ = root_ + "/system";
        cache_ = root_ + "/cache";
        fs::create_directories(system_);
        for (const char* name : {"coreelements", "playback", "adaptivedemux2", "soup", "faad", "libav", "videotestsrc"})
            std::ofstream(system_ + "/libgst" + std::string(name) + ".so") << "plugin";
        for (const char* name : {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH", "GST_REGISTRY_1_0",
                                 "GST_REGISTRY", "GST_TRACERS"})
            unsetenv(name);
    }
    void TearDown() override
    {
        unsetenv("GST_PLUGIN_SYSTEM_PATH_1_0");
        unsetenv("GST_REGISTRY_1_0");
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    std::set<std::string> links() const
    {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(cache_ + "/wavlet/gst-plugins"))
            out.insert(entry.path().filename().string() + " -> " + fs::read_symlink(entry.path()).string());
        return out;
    }

    // The folder's links as links() reads them, for the system's plugins of these names.
    std::set<std::string> linksTo(std::initializer_list<const char*> names) const
    {
        std::set<std::string> out;
        for (const char* name : names) {
            const std::string file = "libgst" + std::string(name) + ".so";
            out.insert(file + " -> " + system_ + "/" + file);
        }
        return out;
    }

    std::string root_, system_, cache_;
};

TEST_F(PluginSet, LinksThePlaybackPluginsInstalledAndPointsGStreamerAtThemAndAtARegistryOfItsOwn)
{
    const std::string folder = usePlaybackPluginsOnly(system_, cache_);
    ASSERT_EQ(folder, cache_ + "/wavlet/gst-plugins");
    // Not the video plugin; not libav while faad decodes AAC; nothing that is not installed.
    const auto expected = linksTo({"coreelements", "playback", "adaptivedemux2", "soup", "faad"});
    EXPECT_EQ(links(), expected);
    EXPECT_STREQ(std::getenv("GST_PLUGIN_SYSTEM_PATH_1_0"), folder.c_str());
    EXPECT_EQ(std::string(std::getenv("GST_REGISTRY_1_0")), cache_ + "/wavlet/gst-registry.bin");
}

TEST_F(PluginSet, MendsTheFolderALaterStartFinds)
{
    usePlaybackPluginsOnly(system_, cache_);
    const std::string folder = cache_ + "/wavlet/gst-plugins";
    // Faad removed from the system, a link of another release, a link pointing elsewhere.
    fs::remove(system_ + "/libgstfaad.so");
    fs::create_symlink(system_ + "/libgstvideotestsrc.so", folder + "/libgstvideotestsrc.so");
    fs::remove(folder + "/libgstsoup.so");
    fs::create_symlink("/nowhere/libgstsoup.so", folder + "/libgstsoup.so");
    unsetenv("GST_PLUGIN_SYSTEM_PATH_1_0");
    unsetenv("GST_REGISTRY_1_0");

    ASSERT_EQ(usePlaybackPluginsOnly(system_, cache_), folder);
    const auto expected = linksTo({"coreelements", "playback", "adaptivedemux2", "soup", "libav"});
    EXPECT_EQ(links(), expected);
}

TEST_F(PluginSet, LeavesGStreamerAloneWhenTheEnvironmentChoosesOrNoFolderCanBeMade)
{
    struct Case
    {
        const char* variable; // set before the call; nullptr: none
        std::string cache;
    };
    const Case cases[] = {{"GST_PLUGIN_SYSTEM_PATH_1_0", cache_},
                          {"GST_PLUGIN_SYSTEM_PATH", cache_},
                          {"GST_REGISTRY_1_0", cache_},
                          {"GST_REGISTRY", cache_},
                          {"GST_TRACERS", cache_},
                          // A cache "folder" that is a file.
                          {nullptr, system_ + "/libgstsoup.so"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable ? c.variable : c.cache);
        if (c.variable)
            setenv(c.variable, "/chosen", 1);
        EXPECT_EQ(usePlaybackPluginsOnly(system_, c.cache), "");
        EXPECT_FALSE(fs::exists(cache_ + "/wavlet"));
        EXPECT_EQ(std::getenv("GST_REGISTRY_1_0") ? std::string(std::getenv("GST_REGISTRY_1_0")) : "",
                  c.variable && std::string(c.variable) == "GST_REGISTRY_1_0" ? "/chosen" : "");
        if (c.variable)
            unsetenv(c.variable);
    }
}

// In a process of its own (gtest re-runs the binary for it): GStreamer starts only once.
void startWithThePlaybackPlugins(const std::string& root)
{
    const auto leave = [&](int code) {
        std::error_code ignored;
        fs::remove_all(root, ignored);
        std::exit(code);
    };
    if (usePlaybackPluginsOnly(WAVLET_GST_PLUGINS_DIR, root + "/cache").empty())
        leave(3);
    gst_init(nullptr, nullptr);
    // What playbin3 plays DR's streams with, and every output the host or its tests make.
    for (const char* name : {"playbin3", "urisourcebin", "decodebin3",    "parsebin",  "hlsdemux2", "souphttpsrc",
                             "tsdemux",  "qtdemux",      "aacparse",      "faad",      "queue2",    "multiqueue",
                             "typefind", "audioconvert", "audioresample", "volume",    "pulsesink", "autoaudiosink",
                             "fakesink", "filesink",     "udpsink",       "capsfilter"}) {
        if (GstElementFactory* factory = gst_element_factory_find(name))
            gst_object_unref(factory);
        else {
            std::fprintf(stderr, "missing %s\n", name);
            leave(1);
        }
    }
    for (const char* name : {"videotestsrc", "avdec_aac", "ximagesink", "hlsdemux"}) {
        if (GstElementFactory* factory = gst_element_factory_find(name)) {
            std::fprintf(stderr, "also %s\n", name);
            gst_object_unref(factory);
            leave(2);
        }
    }
    leave(0);
}

TEST_F(PluginSet, RealGStreamerFindsWhatARadioStreamNeedsAndNotTheRest)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(startWithThePlaybackPlugins(root_), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace wavlet
