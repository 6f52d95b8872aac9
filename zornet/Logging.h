#pragma once

#include <QLoggingCategory>

// The front end's diagnostics, by area. Debug lines are off unless switched on
// with QT_LOGGING_RULES (for example "zornet.*.debug=true"); warnings always show.
Q_DECLARE_LOGGING_CATEGORY(lcApi)      // zornet.api: the service's web API
Q_DECLARE_LOGGING_CATEGORY(lcDrive)    // zornet.drive: the drive service and its lines
Q_DECLARE_LOGGING_CATEGORY(lcStore)    // zornet.store: the local store and the token key
Q_DECLARE_LOGGING_CATEGORY(lcNetwork)  // zornet.network: connectivity, pictures, browser
Q_DECLARE_LOGGING_CATEGORY(lcUi)       // zornet.ui: screens and sign-in
