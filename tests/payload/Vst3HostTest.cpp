// The VST3 bundle as hosts meet it: unpacked from its archive, scanned and run by
// JUCE's VST3 hosting, and its module description held against the factory that
// the plug-in binary itself reports.

#include "PayloadTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <pluginterfaces/base/ipluginbase.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace payload_test;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Hex of the 16 TUID bytes, uppercase with no separators, e.g. bytes 0x0a 0xb1 give "0AB1"; this
// matches the CID strings in moduleinfo.json.
juce::String hexOf (const Steinberg::TUID cid)
{
    return juce::String::toHexString (cid, sizeof (Steinberg::TUID), 0).toUpperCase();
}

// dlopen's view of the module, with the entry and exit calls Linux VST3 hosts make.
class Vst3Module
{
public:
    // ModuleEntry receives the dlopen handle, and its success is stored in entered. The factory is
    // fetched whether or not entry succeeded, and stays null if GetPluginFactory is absent.
    explicit Vst3Module (const juce::File& binary)
        : handle (dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL))
    {
        if (handle == nullptr)
            return;

        using EntryFn = bool (*) (void*);
        auto entry = reinterpret_cast<EntryFn> (dlsym (handle, "ModuleEntry"));
        entered = entry != nullptr && entry (handle);

        using FactoryFn = Steinberg::IPluginFactory* (*) ();
        if (auto getFactory = reinterpret_cast<FactoryFn> (dlsym (handle, "GetPluginFactory")))
            factory = getFactory();
    }

    // Undoes the constructor in reverse order: release the factory, call ModuleExit only when
    // ModuleEntry succeeded, then unload.
    ~Vst3Module()
    {
        if (factory != nullptr)
            factory->release();

        if (entered)
            if (auto exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
                exit();

        if (handle != nullptr)
            dlclose (handle);
    }

    // Public so the test can assert on each load step separately.
    void* handle = nullptr;
    bool entered = false;
    Steinberg::IPluginFactory* factory = nullptr;

    JUCE_DECLARE_NON_COPYABLE (Vst3Module)
};

class Vst3HostTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const auto result = unpack ("vst3.zip", folder.get());
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    }

    juce::File bundle() const { return folder.get().getChildFile ("Morvelle2.vst3"); }
    // The bundle layout is fixed for 64-bit x86 Linux.
    juce::File binary() const { return bundle().getChildFile ("Contents/x86_64-linux/Morvelle2.so"); }
    juce::File moduleInfo() const { return bundle().getChildFile ("Contents/Resources/moduleinfo.json"); }

    ScratchFolder folder;
};
} // namespace

TEST_F (Vst3HostTest, JuceFindsAndDescribesThePlugin)
{
    juce::VST3PluginFormat format;
    // A quick check on the path comes first; the scan that follows loads the module to read its
    // classes.
    ASSERT_TRUE (format.fileMightContainThisPluginType (bundle().getFullPathName()));

    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle().getFullPathName());

    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->name, "Morvelle2");
    EXPECT_EQ (found[0]->manufacturerName, "Tovrane");
    EXPECT_EQ (found[0]->version, "2.3.0");
    EXPECT_EQ (found[0]->pluginFormatName, "VST3");
    EXPECT_FALSE (found[0]->isInstrument);
    EXPECT_EQ (found[0]->numInputChannels, 2);
    EXPECT_EQ (found[0]->numOutputChannels, 2);
}

TEST_F (Vst3HostTest, InstanceProcessesAudio)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());

    juce::OwnedArray<juce::PluginDescription> found;
    formats.getFormat (0)->findAllTypesForFile (found, bundle().getFullPathName());
    ASSERT_EQ (found.size(), 1);

    juce::String error;
    // Instances are created through the format manager, the way a JUCE host would create them.
    auto instance = formats.createPluginInstance (*found[0], sampleRate, blockSize, error);
    ASSERT_NE (instance, nullptr) << error;

    EXPECT_EQ (instance->getName(), "Morvelle2");
    EXPECT_TRUE (instance->hasEditor());
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);

    // The same signal check the LV2 test uses, run through VST3 hosting.
    expectProcessesTheTestSignal (*instance, sampleRate, blockSize);
}

// The module description is written by the build, not by JUCE: every class it
// names must be one the binary's factory registers, with the same id and details.
TEST_F (Vst3HostTest, ModuleDescriptionMatchesTheFactory)
{
    // Checked on the raw text, because the parsed value keeps no trace of the commas.
    const auto text = moduleInfo().loadFileAsString();
    // The last members of "Factory Info" and of "Classes" are followed by commas.
    ASSERT_TRUE (text.contains (",\n  },") && text.contains (",\n  ],")) << "expected trailing commas";

    const auto description = juce::JSON::parse (moduleInfo());
    ASSERT_NE (description.getDynamicObject(), nullptr);
    // getProperty and operator[] are both used here; each reads a top-level member of the parsed
    // object.
    EXPECT_EQ (description.getDynamicObject()->getProperty ("Version").toString(), "2.3.0");
    EXPECT_EQ (description["Name"].toString(), "Morvelle2");

    // Loads the binary directly, apart from JUCE's hosting, to ask its factory what it really
    // registers.
    Vst3Module module (binary());
    ASSERT_NE (module.handle, nullptr) << dlerror();
    EXPECT_TRUE (module.entered);
    ASSERT_NE (module.factory, nullptr);

    Steinberg::PFactoryInfo factoryInfo{};
    ASSERT_EQ (module.factory->getFactoryInfo (&factoryInfo), Steinberg::kResultOk);
    const auto& declared = description["Factory Info"];
    EXPECT_EQ (declared["Vendor"].toString(), factoryInfo.vendor);
    EXPECT_EQ (declared["URL"].toString(), factoryInfo.url);
    EXPECT_EQ (declared["E-Mail"].toString(), factoryInfo.email);
    // Each boolean flag in the file must equal the matching bit in the factory's flags.
    EXPECT_EQ ((bool) declared["Flags"]["Unicode"],
               (factoryInfo.flags & Steinberg::PFactoryInfo::kUnicode) != 0);
    EXPECT_EQ ((bool) declared["Flags"]["Classes Discardable"],
               (factoryInfo.flags & Steinberg::PFactoryInfo::kClassesDiscardable) != 0);
    EXPECT_EQ ((bool) declared["Flags"]["Component Non Discardable"],
               (factoryInfo.flags & Steinberg::PFactoryInfo::kComponentNonDiscardable) != 0);

    // IPluginFactory2 gives PClassInfo2, which adds the sub categories, vendor, version and SDK
    // version checked below. The added reference is released at the end.
    Steinberg::IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ (
        module.factory->queryInterface (Steinberg::IPluginFactory2_iid, reinterpret_cast<void**> (&factory2)),
        Steinberg::kResultOk);
    ASSERT_NE (factory2, nullptr);

    const auto* classes = description["Classes"].getArray();
    ASSERT_NE (classes, nullptr);
    // Exactly two classes, in file order: the processor class, then the controller class.
    ASSERT_EQ (classes->size(), 2);
    ASSERT_EQ (factory2->countClasses(), 2);
    EXPECT_EQ ((*classes)[0]["Category"].toString(), "Audio Module Class");
    EXPECT_EQ ((*classes)[1]["Category"].toString(), "Component Controller Class");

    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE ("class " + juce::String (i));
        Steinberg::PClassInfo2 info{};
        ASSERT_EQ (factory2->getClassInfo2 (i, &info), Steinberg::kResultOk);
        const auto& declaredClass = (*classes)[i];

        EXPECT_EQ (declaredClass["CID"].toString(), hexOf (info.cid));
        EXPECT_EQ (declaredClass["Category"].toString(), info.category);
        EXPECT_EQ (declaredClass["Name"].toString(), info.name);
        EXPECT_EQ (declaredClass["Vendor"].toString(), info.vendor);
        // The file's version must equal both the product version and the version the binary
        // reports.
        EXPECT_EQ (declaredClass["Version"].toString(), "2.3.0");
        EXPECT_EQ (declaredClass["Version"].toString(), info.version);
        EXPECT_EQ (declaredClass["SDKVersion"].toString(), info.sdkVersion);
        EXPECT_EQ ((int) declaredClass["Class Flags"], (int) info.classFlags);
        EXPECT_EQ ((int) declaredClass["Cardinality"], info.cardinality);

        const auto* declaredSubCategories = declaredClass["Sub Categories"].getArray();
        ASSERT_NE (declaredSubCategories, nullptr);
        juce::StringArray subCategories;
        for (const auto& category : *declaredSubCategories)
            subCategories.add (category.toString());
        // The factory reports sub categories as one "|"-joined string, so the file's array is
        // joined the same way: ["Fx","Distortion"] becomes "Fx|Distortion".
        EXPECT_EQ (subCategories.joinIntoString ("|"), info.subCategories);
    }

    factory2->release();
}
