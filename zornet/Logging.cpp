#include "Logging.h"

// QtInfoMsg as the lowest level enabled: debug stays quiet by default.
Q_LOGGING_CATEGORY(lcApi, "zornet.api", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDrive, "zornet.drive", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStore, "zornet.store", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNetwork, "zornet.network", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUi, "zornet.ui", QtInfoMsg)
