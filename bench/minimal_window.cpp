// The framework's floor for start-up: the same kind of window the installer opens
// (native title bar, 600 x 600, centred), holding one component that fills the
// installer's top-bar colour, so the same pixel probe sees its first frame.

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
class PlainComponent : public juce::Component
{
public:
    PlainComponent() { setSize (600, 600); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff0094d8)); }
};

class MinimalWindow : public juce::DocumentWindow
{
public:
    MinimalWindow()
        : DocumentWindow ("minimal_window", juce::Colours::black, DocumentWindow::allButtons)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (new PlainComponent(), true);
        setResizable (true, true);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }

    void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }
};

class MinimalApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "minimal_window"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override { window = std::make_unique<MinimalWindow>(); }
    void shutdown() override { window = nullptr; }
    void systemRequestedQuit() override { quit(); }

private:
    std::unique_ptr<MinimalWindow> window;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new MinimalApplication();
}

int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
