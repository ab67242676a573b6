"""Trimend: repair triangle meshes."""
