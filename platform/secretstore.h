#pragma once

// The operating system's credential store for the settings' passwords
// (core/secretstore.h): the Secret Service over D-Bus on Linux, the
// Credential Manager on Windows, through QtKeychain. A build without
// QtKeychain has no store and says so once.
namespace Platform {

// Hands the store to XSettings. Call once, after the QCoreApplication
// exists and before the settings are read with passwords; the first read
// then reads the store (and moves passwords an older file holds into it).
// Each call of the store waits at most timeoutMs: a store that does not
// answer by then counts as none for the rest of the process.
void useSecretStore(int timeoutMs = 15000);

// Whether this build can reach a store at all.
bool hasSecretStore();

} // namespace Platform
