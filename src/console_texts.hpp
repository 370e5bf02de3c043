#pragma once

// The console lines and failure texts of the installation job, the esptool
// runs, the port search and the light test, as the installer has always
// printed and returned them. They are a contract, misspellings included
// ("Erro", "proccess", "com port"): people and their scripts read these
// lines and search for them, and the pages get the failure texts as they
// are. Change none of them; a new line gets a text of its own elsewhere.
// A text ending in ": " or ", " is followed by a detail.
namespace console_text {

// The port search.
inline constexpr const char* kListFailed = "Erro getting the available serial ports: ";
inline constexpr const char* kNoComPort = "Couldn't find a com port connected to the product";
inline constexpr const char* kPortName = "Port Name: ";
inline constexpr const char* kUsbPortInfo = "  USB Port Info:";
inline constexpr const char* kManufacturer = "    Manufacturer: ";
inline constexpr const char* kProduct = "    Product: ";
inline constexpr const char* kSerialNumber = "    Serial Number: ";
inline constexpr const char* kPciPort = "  PCI Port";
inline constexpr const char* kBluetoothPort = "  Bluetooth Port";
inline constexpr const char* kUnknownPort = "  Unknown Port";

// Staging, one line each per staged file, in the order they are written.
struct StagedFileTexts {
    const char* writing_line;  // printed before the write
    const char* failure_line;  // printed, with the system's description, when it fails
    const char* inner_error;   // why staging failed
};
inline constexpr StagedFileTexts kFirmwareFile = {"Writing firmware data", "Error creating firmware_file: ",
                                                  "Error creating firmware_file"};
inline constexpr StagedFileTexts kFilesystemFile = {"Writing filesystem data", "Error creating filesystem_file: ",
                                                    "Error creating filesystem_file"};
inline constexpr StagedFileTexts kEsptoolFile = {"Writing esptool data", "Error creating esptool: ",
                                                 "Error creating esptool"};
inline constexpr StagedFileTexts kBootloaderFile = {"Writing bootloader data", "Error creating bootloader: ",
                                                    "Error creating bootloader"};
inline constexpr StagedFileTexts kBootAppFile = {"Writing boot_app data", "Error creating boot app: ",
                                                 "Error creating boot app"};
inline constexpr StagedFileTexts kPartitionsFile = {"Writing partitions data", "Error creating partitions: ",
                                                    "Error creating partitions"};
inline constexpr const char* kNoTempDir = "Couldn't create a temp dir";
inline constexpr const char* kStagingFailedLine = "Error while creating temporary directory for necessary files: ";
inline constexpr const char* kStagingFailed = "Couldn't create the temporary files";
inline constexpr const char* kTempDirPath = "The current temp_dir path is ";
inline constexpr const char* kMetadataFailed = "Error while getting the metadata of the file";
inline constexpr const char* kPermissionsFailed = "Error while setting the permissions of the file";

// The job.
inline constexpr const char* kComPortsFailed = "Error getting the available com ports: ";
inline constexpr const char* kNoDevicePort = "Couldn't identify the device com port";
inline constexpr const char* kUsingPort = "Using COM port: ";
inline constexpr const char* kNoCurrentDir = "Couldn't get the current dir: ";
inline constexpr const char* kCurrentDirNotSaved = "Couldn't save the current working directory to come back here later";
inline constexpr const char* kTempDirNotEnteredLine = "Error changing to the temporary directory: ";
inline constexpr const char* kTempDirNotEntered = "Couldn't change to the temporary files directory";
inline constexpr const char* kEraseFailed = "Couldn't erase the firmware from the board";
inline constexpr const char* kFirmwareFailedLine = "Error flashing the firmware to the board: ";
inline constexpr const char* kFirmwareFailed = "Failed to install the program on the board";
inline constexpr const char* kFilesystemFailedLine = "Error flashing the filesystem to the board: ";
inline constexpr const char* kFilesystemFailed = "Failed to copy the necessary files to the board";
inline constexpr const char* kNoWayBack =
    "Error returning to the previous directory, changing directory to Home, as the current directory should be "
    "deleted: ";
inline constexpr const char* kNoHome = "Couldn't get the home directory";
inline constexpr const char* kHomeNotEntered = "Error changing to the home directory: ";
inline constexpr const char* kUploadFinished = "upload finished";
inline constexpr const char* kTempDirDeleted = "Successfully deleted the temp_dir";
inline constexpr const char* kTempDirNotDeleted = "Temp dir deletion failed: ";

// The esptool runs.
inline constexpr const char* kEraseNotStarted = "Couldn't erase the board's flash memory, ";
inline constexpr const char* kEraseWaitFailed = "The erasing proccess didn't start";
inline constexpr const char* kEraseExitFailed = "The erasing proccess didn't exit successfully";
inline constexpr const char* kNoStatusCode = "Couldn't get the status code from the process";
inline constexpr const char* kStatusCodeNotZero = "Got status code from flashing process but it wasn't 0: ";
// What a writing run says about each way it can go wrong.
struct WriteRunTexts {
    const char* start_line;  // + the system's description
    const char* wait_line;   // + the system's description
    const char* start_failure;
    const char* exit_failure;
};
inline constexpr WriteRunTexts kFirmwareRun = {
    "Error while starting the flashing process: ", "Error starting the Flashing proccess: ",
    "Flashing proccess didn't start successfully", "Flashing proccess didn't exit successfully"};
inline constexpr WriteRunTexts kFilesystemRun = {
    "Error while starting the flashing filesystem process: ", "Error starting the Flashing filesystem proccess: ",
    "Flashing filesystem proccess didn't start successfully", "Flashing filesystem proccess didn't exit successfully"};

// The light test.
inline constexpr const char* kLightPortFailed = "Error getting light COM port: ";
inline constexpr const char* kControlLineFailed = "Error on function call: ";
inline constexpr const char* kLightNotOpened = "Error opening the serial port to the light to send test command: ";
inline constexpr const char* kTestNotWritten =
    "Error writing the test command to the light, the light likely won't execute the test sequence: ";

}  // namespace console_text
