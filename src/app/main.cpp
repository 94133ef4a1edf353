#include "app/driver.h"
#include "io/channel.h"
#include "io/run_error.h"

int main() {
    install_fp_settings();
    init_channels();
    return run_program();
}
