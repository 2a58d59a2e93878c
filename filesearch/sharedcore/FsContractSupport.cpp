/*
 * Reads and writes a message file as a bare JSON object, without a member list.
 */
#include "FsContractSupport.h"

namespace tarvon::fs {

Json LoadMessageObject(const std::string& fileName) { return ReadJsonObjectFile(fileName); }

void SaveMessageObject(const std::string& fileName, const Json& message) { WriteJsonFile(fileName, message); }

}  // namespace tarvon::fs
