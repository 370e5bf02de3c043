#pragma once

#include <optional>
#include <string>
#include <string_view>

// What the chip prints at 115200 as it leaves reset names the boot mode its
// straps chose: "boot:0x13 (SPI_FAST_FLASH_BOOT)" runs the application in
// flash, "boot:0x3 (DOWNLOAD_BOOT(UART0/UART1/SDIO_REI_REO_V2))" the ROM
// loader. Bit 4 of the number is set for a boot from flash.

struct BootMode {
    unsigned value = 0;
    std::string text;  // "boot:0x13 (SPI_FAST_FLASH_BOOT)", printable
    bool from_flash() const { return (value & 0x10) != 0; }
};

// The last boot mode the text names.
std::optional<BootMode> last_boot_mode(std::string_view text);
