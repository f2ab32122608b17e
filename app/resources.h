#pragma once

// Registers the compiled-in resources (icons, condition texts, the Unistream
// query). The library is static, so the program and every test call this.
void telvirInitResources();
