// The wiring between the process objects and the user interface, shared by
// the program and the window tests that load the same documents.
#pragma once

class BackEnd;
class EditJSON;
class QQmlEngine;
class QTranslator;
class SignalRouter;
class UiTools;
class deviceCapJSON;

namespace folivant {

struct AppObjects {
    EditJSON* editJson;
    BackEnd* backEnd;
    deviceCapJSON* deviceCap;
    UiTools* uiTools;
};

// Registers the element types and publishes the objects and settings the documents use.
void publish(QQmlEngine& engine, const AppObjects& objects);

// Turns the routed POSIX signals into the objects' notifications (GUI thread).
void routeSignals(SignalRouter& router, const AppObjects& objects);

// Installs the translation for the system locale; false when it cannot be loaded.
bool loadTranslation(QTranslator& translator);

}  // namespace folivant
