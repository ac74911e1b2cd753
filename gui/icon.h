/*
 * Declares the function that builds the program's window icon.
 */
#pragma once
#include <QIcon>

QIcon TolvikIcon();
