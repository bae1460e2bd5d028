/*
 * Starts the program. `main` builds an empty startup font list, then hands the framework a factory
 * for the application object. The application opens one resizable, square window that holds the
 * main screen, and frees it at shutdown. Closing the window asks the application to quit, and it
 * quits at once.
 */
#include <juce_gui_basics/juce_gui_basics.h>

#include "MainComponent.h"
#include "ProjectInfo.h"
#include "StartupFontList.h"

class tq_installerApplication : public juce::JUCEApplication
{
public:
    tq_installerApplication() = default;

    const juce::String getApplicationName() override { return ProjectInfo::projectName; }
    const juce::String getApplicationVersion() override { return ProjectInfo::versionString; }
    // Several copies may run side by side, and a later start does nothing to an earlier one.
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        mainWindow.reset (new MainWindow (getApplicationName()));
    }

    void shutdown() override { mainWindow = nullptr; }

    void systemRequestedQuit() override { quit(); }

    void anotherInstanceStarted (const juce::String&) override {}

    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (juce::String name)
            : DocumentWindow (name,
                              juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (
                                  juce::ResizableWindow::backgroundColourId),
                              DocumentWindow::allButtons)
        {
            setUsingNativeTitleBar (true);
            setContentOwned (new MainComponent(), true);
            setResizable (true, true);
            // A ratio of 1.0 keeps the window square, which suits a screen whose heights are also
            // measured in 1% of its width.
            getConstrainer()->setFixedAspectRatio (1.0);
            // The size comes from the content, since `setContentOwned` was told to resize the
            // window to the main screen.
            centreWithSize (getWidth(), getHeight());
            setVisible (true);
        }

        void closeButtonPressed() override { JUCEApplication::getInstance()->systemRequestedQuit(); }

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    std::unique_ptr<MainWindow> mainWindow;
};

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new tq_installerApplication();
}

int main (int argc, char* argv[])
{
    // This runs before the framework is set up, so before any window exists.
    StartupFontList::buildEmpty();

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
