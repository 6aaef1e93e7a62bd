@echo off
setlocal EnableExtensions DisableDelayedExpansion
set "PARENT_PID=4242"
set "CMAKE=C:\tc\bin\cmake.exe"
set "BUILD_DIR=C:\Games\100%% Talvoren!\build"
set "EXE=C:\Games\100%% Talvoren!\build\talvoren.exe"
set "ROOT=C:\Games\100%% Talvoren!"
set "TARGET=talvoren"
set "DISPLAY=Talvoren & 'Co' %%PATH%%  echo pwned"
set "PACK="
setlocal EnableDelayedExpansion
title !DISPLAY! - rebuilding
echo Waiting for !DISPLAY! to exit...
:waitloop
tasklist /FI "PID eq !PARENT_PID!" 2>NUL | findstr /I "!PARENT_PID!" >NUL
if not errorlevel 1 (
  ping -n 2 127.0.0.1 >NUL
  goto waitloop
)
if not "!PACK!"=="" if exist "!PACK!\env.bat" (
  pushd "!PACK!"
  call env.bat
  popd
)
cd /d "!ROOT!"
if not exist "!BUILD_DIR!\CMakeCache.txt" (
  powershell -NoProfile -Command "Get-ChildItem -Recurse -File -Exclude build | Where-Object { $_.LastWriteTime -gt (Get-Date) } | ForEach-Object { $_.LastWriteTime = Get-Date }"
  echo Configuring...
  "!CMAKE!" -S "!ROOT!" -B "!BUILD_DIR!" -G Ninja -DCMAKE_BUILD_TYPE=Release
  if errorlevel 1 (
    echo.
    echo Configure failed. Fix the errors above, then retry.
    pause
    exit /b 1
  )
)
echo Building...
powershell -NoProfile -Command "& $env:CMAKE --build $env:BUILD_DIR --parallel --target $env:TARGET 2>&1 | Tee-Object -FilePath (Join-Path $env:BUILD_DIR 'drovane_rebuild.log') -Append; exit $LASTEXITCODE"
if errorlevel 1 (
  echo.
  echo Build failed. Fix the errors above, then rebuild manually.
  pause
  exit /b 1
)
echo Starting !DISPLAY!...
start "" /D "!ROOT!" "!EXE!" --launcher
endlocal
