#pragma once

class QGuiApplication;
class QQmlApplicationEngine;

namespace kelpbox {

// Start-up in its fixed order, then the application root; returns the exit code.
int runApplication(QGuiApplication& app, QQmlApplicationEngine& engine);

} // namespace kelpbox
