// The headers nearly every Qt Test program of the front end includes, parsed once per folder.
#pragma once

#include <QtCore>
#include <QtGui>
#include <QtNetwork>
#include <QtTest>
#include <QtWidgets>
