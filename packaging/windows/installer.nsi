; Installer of the Tavric Audio Firmware Update Tool: per user, no administrator rights.
; Built by packaging/windows/MakePackages.cmake, which passes VERSION, OUTFILE, LICENSE_FILE,
; ICON_FILE and the generated file lists INSTALL_FILES and UNINSTALL_FILES, and
; PLACEHOLDER_GUARDS for a build with the placeholder ISP guard values.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define PRODUCT "Tavric Firmware Update"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TavricFirmwareUpdate"
!define WORK_FOLDER "$DOCUMENTS\Tavric Firmware Update"
!define DRIVERS_NOTE "The device's drivers are needed and are not included: install them before you update."
!define START_MENU_NOTE "Put the firmware update file (TR1.hex) in this folder, then start $\"${PRODUCT}$\" from the Start menu."
; A build with the placeholder ISP guard values updates the simulated product only: its
; pages and the README.txt it leaves say so. A build with the chip's values says nothing.
!ifdef PLACEHOLDER_GUARDS
!define GUARDS_NOTE "This build has the placeholder ISP guard values: it cannot put a real chip into update mode and updates only the simulated product (--simulate)."
!define GUARDS_DOC "says how to build one that can."
!define GUARDS_PARAGRAPH "$\r$\n$\r$\n${GUARDS_NOTE} docs\hardware.md in the install folder ${GUARDS_DOC}"
!else
!define GUARDS_PARAGRAPH ""
!endif

Name "Tavric Audio Firmware Update Tool ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tavric Firmware Update"
Icon "${ICON_FILE}"
UninstallIcon "${ICON_FILE}"
ShowInstDetails show

!include "MUI2.nsh"
!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"
!define MUI_WELCOMEPAGE_TEXT "This installs the Tavric Audio Firmware Update Tool ${VERSION} for you alone; no administrator rights are needed.$\r$\n$\r$\n${DRIVERS_NOTE}$\r$\n$\r$\nThe Start-menu entry starts the tool in the folder $\"Tavric Firmware Update$\" in your Documents: put the update file (TR1.hex) there.${GUARDS_PARAGRAPH}"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENSE_FILE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!ifdef PLACEHOLDER_GUARDS
!define MUI_FINISHPAGE_TEXT "The Tavric Audio Firmware Update Tool ${VERSION} has been installed.${GUARDS_PARAGRAPH}$\r$\n$\r$\nClick Finish to close this wizard."
!endif
!insertmacro MUI_PAGE_FINISH
!define MUI_UNCONFIRMPAGE_TEXT_TOP "The Tavric Audio Firmware Update Tool will be uninstalled from the following folder, with its Start-menu entry. The folder $\"Tavric Firmware Update$\" in your Documents, with the update files in it, is kept."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Install"
!include "${INSTALL_FILES}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The tool looks for the update file in its current folder: the Start-menu entry starts
  ; it in a folder of the user's own, which says what belongs there.
  CreateDirectory "${WORK_FOLDER}"
  FileOpen $0 "${WORK_FOLDER}\README.txt" w
  FileWrite $0 "${START_MENU_NOTE}$\r$\n"
  FileWrite $0 "${DRIVERS_NOTE}$\r$\n"
!ifdef PLACEHOLDER_GUARDS
  FileWrite $0 "$\r$\n${GUARDS_NOTE}$\r$\n$INSTDIR\docs\hardware.md ${GUARDS_DOC}$\r$\n"
!endif
  FileClose $0
  SetOutPath "${WORK_FOLDER}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\tavric-update.exe" "" "$INSTDIR\tavric-update.exe" 0
  SetOutPath "$INSTDIR"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Tavric Audio Firmware Update Tool"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tavric-update.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
!include "${UNINSTALL_FILES}"
  Delete "$INSTDIR\uninstall.exe"
  ; Only an empty folder goes: whatever else the user put there stays.
  RMDir "$INSTDIR"
  ; The Documents folder holds the user's update files: it stays too. Its README.txt no
  ; longer points to a Start-menu entry (rewritten only where the user kept it).
  IfFileExists "${WORK_FOLDER}\README.txt" 0 readme_done
    FileOpen $0 "${WORK_FOLDER}\README.txt" w
    FileWrite $0 "This folder holds the firmware update files (TR1.hex) of the Tavric Audio Firmware Update Tool, which was uninstalled; the folder was kept.$\r$\n"
    FileWrite $0 "${DRIVERS_NOTE}$\r$\n"
    FileClose $0
  readme_done:
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
